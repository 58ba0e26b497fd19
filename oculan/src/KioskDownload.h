#pragma once
// One download a page started, from the engine's handler to the file the operator chose.
#include <QObject>
#include <QPointer>
#include <QString>

class QWebEngineDownloadRequest;

namespace ostrel::oculan {

class OculanBridge;

// The engine takes a download only inside its handler, while the operator answers later: the
// download is taken at once into the run's holding folder, and moved to the chosen file once
// both the answer and the last byte are in. Nothing is ever left half written where the
// operator looks, and the held file goes in every outcome. Lives as a child of its download.
class KioskDownload : public QObject
{
    Q_OBJECT
public:
    // Takes the download into the holding folder and accepts it; null (the download cancelled)
    // when no folder could be made, with why in error.
    static KioskDownload *take(QWebEngineDownloadRequest *download, const QString &safeName, OculanBridge *bridge,
                               QString *error);
    ~KioskDownload() override;

    // The operator's answer: the file to save to, or empty when they cancelled.
    void answer(const QString &chosenPath);
    // The window went before the operator answered: the download is cancelled and nothing is said.
    void drop();

private:
    enum class Answer { Waiting, Chosen, Refused, Dropped };
    KioskDownload(QWebEngineDownloadRequest *download, const QString &heldFile, const QString &safeName,
                  OculanBridge *bridge);
    void onFinished();
    void deliver();
    void moveIntoPlace(const QString &from);
    void clearHolding();
    void report(const QString &fileName, bool ok, bool canceled, const QString &message);

    QWebEngineDownloadRequest *m_download;
    QString m_heldFile;
    QString m_safeName;
    QPointer<OculanBridge> m_bridge;
    Answer m_answer = Answer::Waiting;
    QString m_chosen;
    // A worker is moving the file: it removes the held file itself.
    bool m_moving = false;
};

} // namespace ostrel::oculan
