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
    // What a download may put in the holding folder before the operator answers: far beyond any
    // report or export a screen offers, and small beside a station's disk, which a page streaming
    // without end to a question nobody answers would otherwise fill.
    static constexpr qint64 kUnansweredLimit = qint64(1) << 30;
    // For tests, which cannot stream a gigabyte; 0 or less is the limit above.
    static void setUnansweredLimit(qint64 bytes);
    // Takes the download into the holding folder and accepts it; null (the download cancelled)
    // when no folder could be made, with why in error.
    static KioskDownload *take(QWebEngineDownloadRequest *download, const QString &safeName, OculanBridge *bridge,
                               QString *error);
    ~KioskDownload() override;

    // The operator's answer: the file to save to, or empty when they cancelled.
    void answer(const QString &chosenPath);
    // The window went before the operator answered: the download is cancelled and nothing is said.
    void drop();
    // Where the download is held until it is moved or goes.
    QString heldFile() const { return m_heldFile; }

signals:
    // Cancelled unanswered, as it passed the limit (and said so): nothing is left to ask about.
    void abandoned();

private:
    enum class Answer { Waiting, Chosen, Refused, Dropped, TooLarge };
    KioskDownload(QWebEngineDownloadRequest *download, const QString &prefix, const QString &heldFile,
                  const QString &safeName, OculanBridge *bridge);
    void onFinished();
    void checkUnansweredSize();
    void giveUp();
    void deliver();
    void moveIntoPlace(const QString &from);
    void clearHolding();
    // The download is over: its held files are gone, and so is anything else the run's folder
    // holds that no download still held owns.
    void end();
    void report(const QString &fileName, bool ok, bool canceled, const QString &message);

    QWebEngineDownloadRequest *m_download;
    // Every file of this download in the holding folder starts with it.
    QString m_prefix;
    QString m_heldFile;
    QString m_safeName;
    QPointer<OculanBridge> m_bridge;
    Answer m_answer = Answer::Waiting;
    QString m_chosen;
    // A worker is moving the file: it removes the held file itself.
    bool m_moving = false;
    bool m_ended = false;
};

} // namespace ostrel::oculan
