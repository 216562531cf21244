// The entry of the web engine's plugin: the one bridge, wired to the program that loaded it.
#include "VTViewerUI/MermaidWebViewManager.h"

#include <QObject>
#include <QtPlugin>

class MermaidEnginePlugin : public QObject, public MermaidBridgeFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID MermaidBridgeFactory_iid)
    Q_INTERFACES(MermaidBridgeFactory)
public:
    MermaidBridge* bridge(const MermaidHost& host) override {
        MermaidWebViewManager::setHost(host);
        return &MermaidWebViewManager::instance();
    }
};

#include "MermaidEnginePlugin.moc"
