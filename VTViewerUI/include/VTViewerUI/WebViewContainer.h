#pragma once

#include <QPointer>
#include <QWidget>

// Shows an existing view (the shared diagram web view) without owning it: the view is handed back,
// parentless, when the container goes away, so closing a window never destroys it.
class WebViewContainer : public QWidget {
    Q_OBJECT
public:
    explicit WebViewContainer(QWidget* webView, QWidget* parent = nullptr);
    ~WebViewContainer() override;

    QWidget* webView() const { return m_webView; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void adopt();
    QPointer<QWidget> m_webView;
};
