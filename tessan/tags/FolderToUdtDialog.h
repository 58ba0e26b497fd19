#pragma once
// Promotes a tag folder to a UDT: the gateway's preview of the sub-folders it
// detects, the names the engineer gives them, and one promotion request.
#include "clients/KestorTagClient.h"
#include "tags/GatewayAnswerWait.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace ostrel::tessan {

// The last "/"-separated part of the folder path, and of that the text after its last "]".
QString proposedUdtName(const QString &folderPath);

class FolderToUdtDialog : public QDialog
{
    Q_OBJECT
public:
    FolderToUdtDialog(const QString &folderPath, KestorTagClient *client, QWidget *parent = nullptr);
    ~FolderToUdtDialog() override;

    // Cancel while a promotion is out waits for its answer, which decides how the dialog ends.
    void reject() override;
    // A promotion went out: a lost or timed-out answer does not say the gateway did not make it.
    bool sentPromotion() const { return m_wait.everSent(); }

public slots:
    void onPromote();

private:
    void loadPreview();
    void populateTree(const QList<FolderPromotionPreviewNode> &nodes);
    void setBusy(bool busy);

    QString m_folderPath;
    QPointer<KestorTagClient> m_client;
    QList<FolderPromotionPreviewNode> m_preview;
    QTreeWidget *m_tree = nullptr;
    QCheckBox *m_replace = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_promote = nullptr;
    GatewayAnswerWait m_wait;
};

} // namespace ostrel::tessan
