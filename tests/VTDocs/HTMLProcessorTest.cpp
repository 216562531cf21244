/*
 * Feeds small hand-written pages through HTMLProcessor::extractMainContent and compares the
 * returned markup, mostly by exact equality. The later tests go one layer down to HTMLDocument:
 * text is parsed into a tree, a selector picks nodes, and the tree is serialised or has nodes
 * removed. Node pointers come from a document held in the same test, so each document is kept in a
 * local variable while its nodes are in use. The file-local helpers keep the cases down to a body
 * and an expected string.
 */
#include "VTDocs/HTMLProcessor.h"
#include "VTDocs/html/CSSSelector.h"
#include "VTDocs/html/HTMLDocument.h"

#include <gtest/gtest.h>

namespace {

QString extract(const QString& html) {
    return HTMLProcessor().extractMainContent(html);
}

// The head carries a title and a style rule, so an exact comparison also fails if anything from
// the head reaches the result.
QString page(const QString& body) {
    return QStringLiteral("<!DOCTYPE html><html><head><title>T</title><style>p{}</style></head><body>") + body +
           QStringLiteral("</body></html>");
}

// Keeps the order of the nodes, so comparing the result checks the order of the matches as well as
// which nodes matched.
QStringList ids(const QList<HTMLNode*>& nodes) {
    QStringList out;
    for (const HTMLNode* node : nodes)
        out.append(node->attribute(QStringLiteral("id")));
    return out;
}

} // namespace

TEST(HTMLProcessor, EachMainContentSelectorInItsOrder) {
    // Each page holds a match for its selector and for every later one; the earlier one must win.
    const char* const selectors[] = {"article", "main",     ".content", "#content",      ".post",
                                     "#post",   ".article", "#article", ".post-content", ".entry-content"};
    // Entry i belongs to selectors[i], so both lists must change together. The capital W marks the
    // text to fill in; the replacement is case sensitive, which leaves the "w" of "wide" alone.
    const QStringList holders = {
        QStringLiteral("<article>W</article>"),
        QStringLiteral("<main>W</main>"),
        QStringLiteral("<div class=\"wide content\">W</div>"),
        QStringLiteral("<div id=\"content\">W</div>"),
        QStringLiteral("<section class=\"post\">W</section>"),
        QStringLiteral("<div id=\"post\">W</div>"),
        QStringLiteral("<div class=\"article\">W</div>"),
        QStringLiteral("<div id=\"article\">W</div>"),
        QStringLiteral("<div class=\"post-content\">W</div>"),
        QStringLiteral("<div class=\"entry-content\">W</div>"),
    };
    for (int i = 0; i < holders.size(); ++i) {
        QString body = QStringLiteral("<nav>menu</nav>");
        // Counting down puts the winner last in the page, so taking the first match in document
        // order would fail. For i = 8 the body is the nav, an .entry-content loser, then the
        // .post-content winner.
        for (int j = holders.size() - 1; j >= i; --j)
            body += QString(holders[j]).replace(u'W', j == i ? QStringLiteral("winner") : QStringLiteral("loser"));
        EXPECT_EQ(extract(page(body)), QStringLiteral("winner")) << selectors[i];
    }
}

TEST(HTMLProcessor, ArticleWinsOverALargerMainAndEveryPostIsKept) {
    // The main element is both longer and earlier here, so neither size nor position may outrank
    // the selector order.
    EXPECT_EQ(
        extract(page(QStringLiteral("<main><p>long main text</p><p>more</p></main><article><p>Short</p></article>"))),
        QStringLiteral("<p>Short</p>"));
    // Several matches are joined with a newline, and the paragraph between them is dropped. The
    // ampersand comes back escaped because the result is markup, not plain text.
    EXPECT_EQ(extract(page(QStringLiteral("<div class=\"post\"><b>One</b></div><p>between</p>"
                                          "<div class=\"post\">Two &amp; more</div>"))),
              QStringLiteral("<b>One</b>\nTwo &amp; more"));
    // A match inside another match is not repeated.
    EXPECT_EQ(extract(page(QStringLiteral("<div class=\"post\">A<div class=\"post\">B</div></div>"))),
              QStringLiteral("A<div class=\"post\">B</div>"));
}

TEST(HTMLProcessor, BoilerplateIsRemovedBeforeSelection) {
    // No space is put where an element was removed, hence "Keepthis".
    EXPECT_EQ(extract(page(QStringLiteral("<article>Keep<script>alert(1)</script><form><input name=q></form>"
                                          "<iframe src=\"x\"></iframe>this</article>"))),
              QStringLiteral("Keepthis"));
    // An article that lives only inside a form is gone with it; the body is what is left.
    EXPECT_EQ(extract(page(QStringLiteral("<div>Plain <span>container</span></div><form><article>f</article></form>"
                                          "<noscript>Enable scripts</noscript><script>var a = '<p>';</script>"
                                          "<style>.x{}</style><iframe></iframe>"))),
              QStringLiteral("<div>Plain <span>container</span></div>"));
    // A class that merely contains "content" is no match for ".content".
    EXPECT_EQ(extract(page(QStringLiteral("<div class=\"contents\">c</div>"))),
              QStringLiteral("<div class=\"contents\">c</div>"));
}

TEST(HTMLProcessor, PagesWithoutABodyOrThatCannotBeReadComeBackUnchanged) {
    const QString frameset = QStringLiteral("<html><frameset><frame src=\"a.html\"></frameset></html>");
    EXPECT_EQ(extract(frameset), frameset);

    // A page nested far deeper than the parser's bound is read, not handed back: its text stays,
    // its scripts go.
    QString deep = QStringLiteral("<html><body>");
    // None of these divs is closed, so the script and the words after them sit at the deepest
    // point of the input.
    for (int i = 0; i < 200000; ++i)
        deep += QStringLiteral("<div>");
    deep += QStringLiteral("<script>var leak = 1;</script>Innermost words");
    const QString main = extract(deep);
    EXPECT_TRUE(main.contains(QStringLiteral("Innermost words")));
    EXPECT_FALSE(main.contains(QStringLiteral("leak")));
    EXPECT_LE(main.count(QStringLiteral("<div>")), HTMLDocument::maximumNestingDepth);

    // Nesting that the parser closes by itself is no reason to refuse a page.
    QString sloppy = QStringLiteral("<ul>");
    // Each new li implicitly closes the open p and li, so the 6000 items become siblings and the
    // tree stays shallow.
    for (int i = 0; i < 6000; ++i)
        sloppy += QStringLiteral("<li><p>item");
    EXPECT_TRUE(extract(sloppy).startsWith(QStringLiteral("<ul><li><p>item</p></li><li>")));

    // Empty text still parses into an empty body.
    EXPECT_EQ(extract(QString()), QString());
}

TEST(HTMLDocument, SelectorMatching) {
    const HTMLDocument doc = HTMLDocument::parse(QStringLiteral(
        "<div id=d1 class=\"a b\"><p id=p1 lang=en-GB>x</p><span id=s1><p id=p2 data-k=\"one two\">y</p></span></div>"
        "<pre id=pre1><code id=c1 class=\"hl language-swift\">let</code></pre><p id=p3 class=B>z</p>"
        "<table><tr id=r1><th id=h1>H</th><td id=t1>D</td></tr></table>"));
    // Tag names match in any case, but classes do not: ".b" finds d1 and ".B" finds p3.
    // "[data-k=one]" finds nothing because "=" compares the whole value "one two", while "~="
    // compares single words. Both "th, td" and "td, th" give h1 before t1, since results follow
    // the document and not the selector list.
    const struct {
        const char* selector;
        QStringList ids;
    } cases[] = {
        {"p", {"p1", "p2", "p3"}},
        {"P", {"p1", "p2", "p3"}},
        {"div p", {"p1", "p2"}},
        {"div > p", {"p1"}},
        {"div>span>p", {"p2"}},
        {".a.b", {"d1"}},
        {".b", {"d1"}},
        {".B", {"p3"}},
        {"#s1 p", {"p2"}},
        {"code[class*=\"language-\"]", {"c1"}},
        {"[class^=hl]", {"c1"}},
        {"[class$='swift']", {"c1"}},
        {"[data-k~=two]", {"p2"}},
        {"[lang|=en]", {"p1"}},
        {"[data-k]", {"p2"}},
        {"[data-k=one]", {}},
        {"th, td", {"h1", "t1"}},
        {"td, th", {"h1", "t1"}},
        {"p + p", {}},
        {"pre + p", {"p3"}},
        {"div ~ p", {"p3"}},
        {"*#t1", {"t1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(doc.select(QString::fromLatin1(c.selector))), c.ids) << c.selector;

    // value(0) gives a null pointer for an empty list, so the assertion below ends the test before
    // the node is used.
    const HTMLNode* span = doc.select(QStringLiteral("#s1")).value(0);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(ids(HTMLDocument::select(span, QStringLiteral("p"))), QStringList{QStringLiteral("p2")});

    // A selector that can't be handled must throw, so that it isn't mistaken for one without
    // matches. That includes "a:hover", which is valid CSS.
    for (const char* bad : {"", "p,", "div >", "[x", "a:hover", ".", "#"})
        EXPECT_THROW(doc.select(QString::fromLatin1(bad)), HTMLParseError) << bad;
}

TEST(HTMLDocument, SerialisesMarkupAndText) {
    HTMLDocument doc = HTMLDocument::parse(
        QStringLiteral("<div id=x title='a \"q\" &amp; b'>1 &lt; 2&nbsp;&amp;<br><img src=i.png alt=\"\"><!-- note -->"
                       "<script>if (a < b) {}</script><b>bold</b></div>"));
    const HTMLNode* div = doc.select(QStringLiteral("div")).value(0);
    ASSERT_NE(div, nullptr);
    // Attribute values come back in double quotes and the no-break space as an entity, while
    // script content stays raw: escaping its "<" would change the script.
    EXPECT_EQ(HTMLDocument::innerHTML(div), QStringLiteral("1 &lt; 2&nbsp;&amp;<br><img src=\"i.png\" alt=\"\">"
                                                           "<!-- note --><script>if (a < b) {}</script><b>bold</b>"));
    EXPECT_TRUE(HTMLDocument::outerHTML(div).startsWith(
        QStringLiteral("<div id=\"x\" title=\"a &quot;q&quot; &amp; b\">1 &lt; 2")));
    EXPECT_TRUE(HTMLDocument::outerHTML(div).endsWith(QStringLiteral("<b>bold</b></div>")));
    // Entities are decoded and the comment is left out, but script text counts as text.
    EXPECT_EQ(HTMLDocument::text(div), QStringLiteral("1 < 2\u00A0&if (a < b) {}bold"));

    // The div itself is not in the removed list, so the pointer taken earlier can still be read
    // afterwards.
    HTMLDocument::remove(doc.select(QStringLiteral("script, b")));
    EXPECT_EQ(HTMLDocument::text(div), QStringLiteral("1 < 2\u00A0&"));
    EXPECT_NE(doc.body(), nullptr);
}

// Removed nodes leave their parents' other children in order, nested, repeated or many among many
// siblings (each parent's children are gone through once).
TEST(HTMLDocument, RemovalKeepsTheOtherChildrenInOrder) {
    QString many = QStringLiteral("<article>");
    QString kept = QStringLiteral("<article>");
    for (int i = 0; i < 3000; ++i) {
        many += QStringLiteral("<p>%1</p><script>s%1</script>").arg(i);
        kept += QStringLiteral("<p>%1</p>").arg(i);
    }
    // In the form case the selection also holds the iframe and b inside the form, so a parent and
    // its descendants are removed in one call and only "t" remains.
    const struct {
        QString body;
        QString selector;
        bool twice;
        QString left;
    } cases[] = {
        {"<p>a</p><script>x</script><p>b</p><style>y</style><p>c</p>", "script, style", false,
         "<p>a</p><p>b</p><p>c</p>"},
        {"<form>f<iframe>i</iframe><b>s</b></form>t<b>u</b>", "form, iframe, b", false, "t"},
        {"<p>a<b>x</b></p><b>y</b>", "b", true, "<p>a</p>"},
        {"<div><span>1</span>2<span>3</span></div>", "div", false, ""},
        {many + "</article>", "script", false, kept + "</article>"},
    };
    for (const auto& c : cases) {
        HTMLDocument doc = HTMLDocument::parse(QStringLiteral("<body>") + c.body + QStringLiteral("</body>"));
        QList<HTMLNode*> nodes = doc.select(c.selector);
        // Without a match there would be nothing to remove, and the checks on the nodes would pass
        // without testing anything.
        ASSERT_FALSE(nodes.isEmpty()) << c.selector.toStdString();
        // Lists every node twice, so remove meets nodes it has already detached.
        if (c.twice)
            nodes += nodes;
        HTMLDocument::remove(nodes);
        EXPECT_EQ(HTMLDocument::innerHTML(doc.body()).toStdString(), c.left.toStdString())
            << c.body.left(80).toStdString();
        // The nodes are read after removal, so remove must detach them without freeing them.
        for (const HTMLNode* node : nodes)
            EXPECT_EQ(node->parent, nullptr);
        EXPECT_TRUE(doc.select(c.selector).isEmpty());
    }
}
