#pragma once
// Adds or edits a saved view: name, gateway, project, display, auto-launch, page actions.
#include "GatewayClients.h"
#include "OculanView.h"

#include <QDialog>
#include <QUrl>
#include <QList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace ostrel::tessan::ui {
class SegmentedControl;
}

namespace ostrel::tessan {
class GatewayTrustCheck;
}

namespace ostrel::oculan {

class ViewEditDialog : public QDialog
{
    Q_OBJECT
public:
    // A gateway may publish thousands: only so many rows are laid out, and past that the
    // project field picks the rows from the whole list.
    static constexpr qsizetype kMaxListedProjects = 500;
    ViewEditDialog(const OculanView &view, QWidget *parent = nullptr);
    const OculanView &view() const { return m_view; }
    void accept() override;

    // The pieces a test drives.
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *gatewayField() const { return m_gateway; }
    QLineEdit *projectField() const { return m_project; }
    QListWidget *projectList() const { return m_list; }
    QStackedWidget *projectArea() const { return m_area; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *okButton() const { return m_ok; }
    QCheckBox *autoLaunchBox() const { return m_autoLaunch; }
    QSpinBox *delayBox() const { return m_delay; }
    QList<std::pair<OculanBridgeAction, QCheckBox *>> bridgeBoxes() const { return m_bridgeBoxes; }
    void loadProjects();
    void verifyCertificate();

private:
    void updateOkButton();
    void onProjectsLoaded(const QList<ProjectSummary> &projects);
    void fillList();
    void showMessage(const QString &text, bool error);
    void selectProjectRow(const QString &name);

    OculanView m_view;
    ProjectListClient *m_client;
    tessan::GatewayTrustCheck *m_trust = nullptr;
    QString m_pinBefore;
    QUrl m_checking;
    // The address whose project list was last shown, and the one last asked.
    QUrl m_listedFor;
    QUrl m_loadingFor;
    QList<ProjectSummary> m_projects;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_gateway = nullptr;
    QLineEdit *m_project = nullptr;
    QStackedWidget *m_area = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_message = nullptr;
    tessan::ui::SegmentedControl *m_mode = nullptr;
    QCheckBox *m_autoLaunch = nullptr;
    QSpinBox *m_delay = nullptr;
    QList<std::pair<OculanBridgeAction, QCheckBox *>> m_bridgeBoxes;
    QPushButton *m_ok = nullptr;
};

} // namespace ostrel::oculan
