#pragma once
// The modal editor of one property's binding: six source pages (tag, property,
// expression, script, named query, tag history), transform chains on four of
// them, a live output on each that the gateway computes, and one binding record
// built from the page shown when the engineer applies.
#include <QDialog>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace ostrel::tessan {

class KestorTagClient;
struct PropertyBindingRequest;

class BindingManagerDialog : public QDialog
{
    Q_OBJECT
public:
    enum Page : int { TagPage = 0, PropertyPage, ExpressionPage, ScriptPage, QueryPage, HistoryPage };

    BindingManagerDialog(KestorTagClient *tagClient, const QVariantMap &storedBinding, const QString &baseUrl,
                         const QString &token, const QVariantMap &sessionCustom, const QVariantMap &screenCustom,
                         const QVariantMap &screenParams, const QVariantList &screenComponents,
                         const QVariantList &namedQueries, const QVariantMap &componentSchemas,
                         QWidget *parent = nullptr);
    ~BindingManagerDialog() override;

    // Opens the manager over the parent for one property without waiting; it deletes itself on
    // close. `answered` gets the binding on OK (empty: cleared), nothing on Cancel, nothing on an
    // OK that edited nothing while the request's `changedElsewhere` says the project's binding
    // changed since (the newer one stays), and is not called once the parent went.
    static BindingManagerDialog *openFor(const PropertyBindingRequest &request, QWidget *parent,
                                         std::function<void(const std::optional<QVariantMap> &binding)> answered);

    void setProjectName(const QString &name);
    // After Accepted: empty when the binding was cleared, else the shown page's record.
    QVariantMap binding() const;
    // The record a page describes now; empty while its primary input is empty.
    QVariantMap bindingForPage(int index) const;
    int currentPage() const;
    // Puts every page back to the stored binding.
    void discardDrafts();
    // Whether an OK now changes anything it was opened with: a page edited, another page shown,
    // or the binding cleared.
    bool isEdited() const;

public slots:
    void updateOkButton();
    void switchToPage(int index);
    void onNavClicked(int id);
    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // OK past the type-change question: asks first when the live output or a step shows an error.
    void acceptDespiteWarnings();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ostrel::tessan
