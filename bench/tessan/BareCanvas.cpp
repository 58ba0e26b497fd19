// The cold-start baseline: a bare program that loads the designer's stand-in canvas page
// in a QWebEngineView with a QWebChannel and reports when the page says it is ready.
// Argument: the page's path (with qwebchannel.js beside it).
#include <QApplication>
#include <QUrl>
#include <QVariantMap>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>

namespace {

// The one object the page talks to, with the calls it makes at start.
class BareBridge : public QObject
{
    Q_OBJECT
public slots:
    void postMessage(const QString &type, const QVariantMap &)
    {
        if (type == QLatin1String("ready")) {
            std::fprintf(stderr, "ready\n");
            std::fflush(stderr);
        }
    }
    QVariantMap latestProjectScreens() const { return {}; }

signals:
    void hostEvent(const QString &type, const QVariantMap &payload);
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QWebEngineView view;
    QWebChannel channel;
    BareBridge bridge;
    channel.registerObject(QStringLiteral("tessanBridge"), &bridge);
    view.page()->setWebChannel(&channel, 0);
    view.resize(1280, 720);
    view.show();
    view.setUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    return QApplication::exec();
}

#include "BareCanvas.moc"
