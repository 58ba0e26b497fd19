#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPoint;
class QPushButton;
class QResizeEvent;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QUndoStack;
class QVBoxLayout;

namespace ostrel::tessan::inspector {
class ConfigureEventsDialog;
}
namespace ostrel::tessan {
class IPropertyBindings;
class InspectorTabBar;
class KestorTagClient;
} // namespace ostrel::tessan

// The designer's property inspector: shows what the engineer selected (one
// component, several, a screen's root, the session node or a screen's page) and
// hands every edit back as the whole changed JSON through its signals. Component
// edits are steps of the undo stack it is given; page edits are not.
class PropertyEditor : public QWidget
{
    Q_OBJECT
public:
    // The undo stack is not owned and may be null: edits then apply without undo steps.
    explicit PropertyEditor(QUndoStack *undoStack, QWidget *parent = nullptr);
    ~PropertyEditor() override;

    // The binding manager's editor and drop targets; not owned. Without it binding stays closed.
    void setBindings(ostrel::tessan::IPropertyBindings *bindings);

    QString selectedId() const { return m_selectedId; }
    QVariantMap currentComponent() const { return m_current; }
    QVariantList selectedComponents() const { return m_selected; }
    bool hasSingleSelection() const { return m_single; }
    bool isMultiSelection() const { return m_multi; }
    bool isPageMode() const { return m_pageMode; }
    QString pageName() const { return m_pageMode ? m_pageName : QString(); }
    // Whether the shown component offers "Edit style…" and its events, as the panel's links do.
    bool canEditStyle() const;
    bool canConfigureEvents() const;
    QString currentCategory() const { return m_currentCategory; }
    QString projectName() const { return m_projectName; }
    QVariantList projectScreens() const { return m_projectScreens; }
    // Where the engineer types after choosing the Properties panel from the keyboard.
    QLineEdit *filterField() const { return m_filterField; }
    // How long a typed field of the events dialog waits once the typing stops before it is written.
    void setEventsCommitDelay(int milliseconds);
    // Which views' components may be edited (all without it). An edit of another view's
    // components is dropped, with no undo step, and the panel shows them as they are again.
    void setViewEditable(std::function<bool(const QString &viewName)> editable);
    // Why an embedded view of view `inView` may not show view `shown` (it would show itself); empty when it may.
    void setEmbedRefusal(std::function<QString(const QString &inView, const QString &shown)> refusal);

signals:
    void openScreenRequested(const QString &name);
    void componentJsonUpdateRequested(const QVariantMap &updatedComponent);
    void multiComponentJsonUpdateRequested(const QVariantList &updatedComponents);
    void componentTypeChangeRequested(const QString &componentId, const QString &newType);
    void pagePropsUpdateRequested(const QString &screenName, const QVariantMap &rootProps, const QVariantMap &customMap,
                                  const QVariantMap &paramsMap);
    void readOnlyEditRefused(const QString &viewName);
    // A line for the window's status bar.
    void statusRequested(const QString &message);

public slots:
    void populateFromJson(const QString &componentId, const QVariantMap &componentData);
    void populateMultiFromJson(const QVariantList &components);
    // The project's copies of the components shown together, after a change made elsewhere: the next
    // edit starts from them. The rows are remade only when no field of the panel is being typed in.
    void followMultiComponents(const QVariantList &components);
    void clearJsonSelection();
    void setTagPath(const QString &path);
    void setTagClient(ostrel::tessan::KestorTagClient *client);
    void refreshPagePropsValues(const QString &screenName, const QVariantMap &screenProps);
    // The shown page as the project now holds it (after an undo, a pull or a reload): its next
    // edit starts from there, or it would write the old maps back.
    void followPageProps(const QString &screenName, const QVariantMap &props, const QVariantMap &custom,
                         const QVariantMap &params);
    void onRootResizing(int width, int height);
    void setScreenComponents(const QVariantList &components);
    void setScreenPropertyScopes(const QVariantMap &customMap, const QVariantMap &paramsMap);
    void setSessionCustom(const QVariantMap &sessionCustom);
    // What a binding made here may refer to: the shown view's custom values and params, the session's.
    QVariantMap screenCustom() const { return m_screenCustom; }
    QVariantMap screenParams() const { return m_screenParams; }
    QVariantMap sessionCustom() const { return m_sessionCustom; }
    void setKestorContext(const QString &baseUrl, const QString &token, const QString &projectName);
    void setKestorContext(const QString &baseUrl, const QString &token);
    void setNamedQueries(const QVariantList &namedQueries);
    void setProjectScreens(const QVariantList &screens);
    void setProjectPages(const QVariantList &pages);
    void setTemplateProvenance(const QString &note);
    void setProjectStyleClasses(const QStringList &classNames);
    void setActiveScreenName(const QString &screenName);
    void loadPageProps(const QString &screenName, const QVariantMap &rootProps, const QVariantMap &customMap,
                       const QVariantMap &paramsMap);
    void setComponentSchemas(const QVariantMap &schemas);
    void openConfigureEventsDialog();
    void openStyleEditorDialog();
    void setInspectorCategory(const QString &categoryId);
    void rebuildParamsProps(const QVariantMap &params);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Section {
        QWidget *widget = nullptr;
        QWidget *rows = nullptr;
        QVBoxLayout *layout = nullptr;
    };
    enum class ApplyKind { Component, Geometry, Bindings, Multi };

    // Construction (PropertyEditor.cpp).
    void buildUi();
    int keyColumnWidth(int baseWidth) const;
    // Narrows the names' column until every spin and combo box shows its whole value.
    void fitKeyColumnToValues();
    void scrollSidewaysForWidened();
    void buildHeader(QWidget *page, QVBoxLayout *pageLayout);
    Section addSection(QVBoxLayout *column, const QString &title, const QString &category, bool hidden);
    void buildPositionSection();
    QWidget *buildPositionCell(QWidget *grid, const QString &label, QWidget *editor, const QString &bindingKey,
                               QPushButton **bindButton);
    QWidget *buildKeyRow(QWidget *parent, const QString &label, QWidget *editor, const QString &bindingKey,
                         QPushButton **bindButton);
    QPushButton *makeBindButton(QWidget *parent, const QString &bindingKey);
    void resetSections();
    void writeTypingOfShown();
    void emptySection(const Section &section);
    // Moves the focus from a widget inside holder onto the inspector itself; the widget's
    // focus-out writes what was typed there.
    void takeFocusFrom(const QWidget *holder);
    QString categoryKey() const;
    bool matchesFilter(const QString &first, const QString &second) const;
    void onFilterChanged(const QString &text);
    void applyFilter();
    void registerCategoryWidget(QWidget *section, bool applicable);
    void applyCategoryVisibility();
    void showInspectorPage();
    // After the shown selection changed: the events dialog follows it (PropertyEditorEvents.cpp).
    void followEventsDialog();
    QVariantMap screenParamDefaults(const QString &screenName) const;
    void toggleRotationDetails();

    // Loading and showing (PropertyEditorSelection.cpp).
    void refreshSelectionHeader();
    void refreshRowValues(const QVariantMap &component);
    QString selectionPathText() const;
    QVariant effectivePropValue(QWidget *row, const QString &key, const QVariant &value) const;
    // The value a row's key path names in the component (or, on a page, in its props, custom or params).
    QVariant storedValue(const QVariantMap &component, const QString &path) const;
    QVariantList schemaPropsFor(const QString &type) const;
    QVariantMap propSchemaFor(const QString &type, const QString &propPath) const;
    void setPositionFields(const QVariantMap &component);
    void rebuildPagePropsTree();
    void emitPagePropsUpdate();

    // Sections (PropertyEditorSections.cpp).
    void rebuildPropsSection(const QVariantMap &props);
    void rebuildCustomSection(const QVariantMap &custom);
    void rebuildStyleSection(const QVariantMap &style);
    void rebuildMetaSection(const QVariantMap &meta);
    void rebuildFlexSection(const QVariantMap &props);
    void rebuildMultiSection(const QVariantMap &shared, const QSet<QString> &mixed, int count);
    void buildObjectListEditor(const QString &basePath, const QString &title, const QString &itemNoun,
                               const QVariantList &items, const QStringList &fields);
    void buildPensEditor(const QVariantList &pens, const QVariantList &axes);
    // The line under a list editor's entries that says how many were left out.
    void addListSummary(QWidget *body, QVBoxLayout *layout, const QString &basePath, const QString &text);
    void addViewParamsRow(const QVariantMap &params, const QString &viewName);

    // Pipes (PropertyEditorPipes.cpp).
    void addPipeTypeRow(const QString &type);
    void addPipeRows(QStringList keys, const QVariantMap &working, const QVariantList &entries, const QSet<QString> &handled,
                     bool mimic);
    void rebuildPipeBranchRows(const QVariantList &branches, const QVariantMap &pipeProps);
    void showPipeType(QComboBox *combo) const;
    void markPipeShown(const QString &path, const QVariant &value, const QString &rule);
    QVariant pipeShownValue(QWidget *editor, const QString &path) const;

    // Style (PropertyEditorStyle.cpp).
    void addClassesRow();
    void buildStyleValueRow(const QString &key, const QString &label, const QVariant &value);
    void rebuildStyleGroups(const QVariantMap &props);
    // What the style section is built from: the style map, the classes and the style groups in props.
    QVariantMap styleInputs(const QVariantMap &component) const;
    bool styleSectionStale(const QVariantMap &component) const;
    // The style section built again from what a reload brought, a field being typed in kept.
    void rebuildStyleSectionKeepingTyping();
    bool isStyleSectionPath(const QString &path) const;
    QWidget *makeMetaRow(const QString &label, QWidget *editor);
    QWidget *makeFlexRow(const QString &label, QWidget *editor);
    void dropRegistryEntries(const QStringList &keepPrefixes, const QString &onlyPrefix);
    // The "focusKey" of the row widget with the focus (and which of its Tab stops has it), and the
    // focus back on its rebuilt twin.
    QString focusedEditorPath(int *part = nullptr) const;
    // Text typed in a field, not yet written, for the field rebuilt in its place.
    struct CarriedText {
        QString text;
        int cursor = 0;
        QPointer<QLineEdit> from;
    };
    void restoreEditorFocus(const QString &path, int part = -1, std::optional<CarriedText> carried = std::nullopt);

    // Rows and value editors (PropertyEditorRows.cpp).
    void buildCustomPropRows(const QString &path, const QVariant &value, const QString &label, bool plainLabel,
                             int indent, bool locked, bool collapsed, bool declaredUnset);
    QWidget *createValueEditor(const QString &path, const QVariant &value, QWidget *parent);
    // The top-level keys of a section share one cap, as the members of one value do: thousands of
    // keys would freeze the panel on every rebuild. Between the two calls at most kShownElements keys
    // get rows, sharing one row budget; the keys left out keep their values, and a line says how
    // many there were.
    void beginSectionRows();
    bool sectionRowsFull() const;
    void endSectionRows(int keys, const QString &summaryName, bool filterFindsThem = true);
    void markUserEdits(QWidget *editor);
    void browseIconLibrary(QLineEdit *edit, bool append);
    void takeIconPick(QLineEdit *field, const QString &path, const QString &component, bool pageMode, bool append,
                      const QString &chosen);

    // Commits (PropertyEditorCommits.cpp).
    void commitProperty(QWidget *editor);
    // The value read from (or picked for) a row's editor, written to what the panel shows now.
    void commitPropertyValue(QWidget *editor, const QString &path, QVariant value);
    void commitGeometry(QWidget *editor);
    void commitMetaDisplay(bool display);
    void commitFlexValue(const QString &key, const QVariant &value);
    void commitMetaLocked(bool locked);
    void commitMetaSecurity(const QString &capability, const QString &effect);
    void commitStyleValue(const QString &key, const QString &value);
    // A value the runtime would drop: a tool tip at the pointer says why, and the row shows the stored one again.
    bool refuseStyleValue(const QString &value, QWidget *near);
    bool refuseDottedName(const QVariantMap &root, const QStringList &segments);
    void pushComponentEdit(const QString &text, const QVariantMap &after, ApplyKind kind = ApplyKind::Component,
                           bool evenUnchanged = false);
    void pushMultiEdit(const QString &text, const QVariantList &before, const QVariantList &after);
    // True when one of the components is in a view that may not be edited (the panel is then restored).
    bool refusedAsReadOnly(const QVariantList &components);
    bool refusedAsEmbedLoop(const QVariantList &before, const QVariantList &after);
    // The panel made anew from the stored values, once the editor that typed a refused one is done.
    void showStoredAgainLater();
    void applyFromUndo(ApplyKind kind, const QVariantMap &map);
    void applyComponentUpdate(const QVariantMap &updatedComponent);
    void applyGeometryUpdate(const QVariantMap &updatedComponent);
    void commitMultiComponents(const QVariantList &updatedComponents);
    void setRowEditorsEnabled(bool enabled);
    void postPageUpdate();

    // Bindings (PropertyEditorBindings.cpp).
    void bindPropertyToTag(const QString &propPath, const QString &tagPath);
    // The binding editor for a row, not waited for: over `over` (the inspector when null), and
    // `then` runs once its answer has been acted on.
    void openTagBindingDialog(const QString &propName, QWidget *over = nullptr, std::function<void()> then = {});
    void openBindingOfFocusedRow();
    void commitBindings(const QString &description, const QVariantMap &newBindings);
    void refreshBindingIndicators();
    // A bound row's editor gives way to a chip (a Tab stop that opens the binding); none when unbound.
    void showBindingChip(QWidget *editor, const QString &path, bool bound, const QVariantMap &binding);
    void installTagDrop(QWidget *widget, const QString &path);

    // Adding, removing and renaming (PropertyEditorMembers.cpp).
    void addPen();
    void removePen(int index);
    void addMemberToPath(const QString &parentPath, bool isArray);
    void onAddPropertyClicked();
    void onAddStylePropertyClicked();
    void onAddParamClicked();
    void onRemoveProperty(const QString &propPath);
    void renameCustomProp(const QString &oldPath, const QString &newName);
    void refuseTakenName(const QString &newName);
    void renameFocusedRow();
    void startInlineRename(const QString &propPath, const QString &name, QLabel *label);
    void cancelInlineRename(QLineEdit *edit);
    void triggerPendingInlineEdit();
    void openParamEditorDialog(const QString &screenName);
    void applyEditedParams(const QString &componentId, const QVariantMap &stored, const QVariantMap &shownAtOpen,
                           const QVariantMap &edited);

    // Events (PropertyEditorEvents.cpp).
    void commitEvents(const QVariantMap &events, const QVariantList &handlers, const QString &undoText);
    // The "Value", "Object", "Array" menu, not waited for: `use` gets the chosen kind's empty value,
    // and is not called at all when the menu is dismissed or another selection is shown by then.
    void chooseNewPropertyValueThen(const QPoint &globalPosition, std::function<void(const QVariant &)> use);
    // Shows a menu made on the heap as a child of the inspector and deletes it once closed; `chosen`
    // runs with the index of the entry picked, never once the inspector has gone.
    void popupOwnedMenu(QMenu *menu, const QPoint &globalPosition, std::function<void(qsizetype)> chosen);
    // Adds an empty member of that kind under `parentPath` of what is shown now.
    void addMemberValue(const QString &parentPath, bool isArray, const QVariant &value);
    // What the panel shows (a page, one component, or neither), to tell whether a menu or prompt
    // is answered for the same.
    QString shownTarget() const;

    // Header.
    QWidget *m_header = nullptr;
    QLabel *m_typeIcon = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_typeLabel = nullptr;
    QPushButton *m_eventsLink = nullptr;
    QLabel *m_pathLabel = nullptr;
    QLabel *m_templateNote = nullptr;

    // Categories and filter.
    ostrel::tessan::InspectorTabBar *m_tabBar = nullptr;
    QString m_currentCategory = QStringLiteral("props");
    QList<QWidget *> m_registeredSections;
    QHash<QWidget *, bool> m_applicable;
    QHash<QString, QString> m_categoryMemory;
    QLineEdit *m_filterField = nullptr;
    QString m_filterText;
    QTimer *m_filterTimer = nullptr;

    // Sections.
    Section m_props;
    Section m_style;
    Section m_custom;
    Section m_params;
    Section m_position;
    Section m_flex;
    Section m_meta;
    QComboBox *m_metaCapabilityCombo = nullptr;
    QComboBox *m_metaEffectCombo = nullptr;
    QWidget *m_metaEffectRow = nullptr;
    QCheckBox *m_metaLockedCheck = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    QWidget *m_emptyState = nullptr;

    // Position.
    QSpinBox *m_xSpin = nullptr;
    QSpinBox *m_ySpin = nullptr;
    QSpinBox *m_wSpin = nullptr;
    QSpinBox *m_hSpin = nullptr;
    QCheckBox *m_displayCheck = nullptr;
    QDoubleSpinBox *m_angleSpin = nullptr;
    QLineEdit *m_anchorEdit = nullptr;
    QHash<QString, QPushButton *> m_positionBindButtons;
    QWidget *m_rotationDetails = nullptr;
    QPushButton *m_rotationToggle = nullptr;
    bool m_rotationExpanded = true;

    // Rows of the sections on show, by key path.
    QHash<QString, QPointer<QWidget>> m_valueEditors;
    QHash<QString, QPointer<QPushButton>> m_bindButtons;

    // Selection.
    QUndoStack *m_undoStack = nullptr;
    std::function<bool(const QString &)> m_viewEditable;
    std::function<QString(const QString &, const QString &)> m_embedRefusal;
    bool m_populating = false;
    // What the names' column gives up so the value boxes show their text, and whether a fit waits.
    int m_keyShrink = 0;
    bool m_keyFitQueued = false;
    // The scrolled column of sections.
    QPointer<QWidget> m_column;
    bool m_single = false;
    QString m_selectedId;
    QVariantMap m_current;
    bool m_pageMode = false;
    QString m_pageName;
    // Page edits on their way to the window (two may be queued in one turn): the project does not hold them yet.
    int m_pageUpdatesPending = 0;
    bool m_multi = false;
    QVariantList m_selected;
    bool m_multiCommit = false;

    // Context.
    QPointer<ostrel::tessan::KestorTagClient> m_tagClient;
    QVariantList m_screenComponents;
    QVariantMap m_screenCustom;
    QVariantMap m_screenParams;
    QVariantMap m_sessionCustom;
    QVariantList m_namedQueries;
    QString m_baseUrl;
    QString m_projectName;
    QString m_token;
    QVariantList m_projectScreens;
    QString m_activeScreen;
    QVariantList m_projectPages;
    QStringList m_styleClasses;
    QVariantMap m_schemas;
    ostrel::tessan::IPropertyBindings *m_bindings = nullptr;

    bool m_root = false;
    QString m_pendingInlineEdit;
    QPointer<QPushButton> m_addPropertyButton;
    QPointer<QPushButton> m_addParamButton;
    QString m_parentType;
    QVariantMap m_lastProps;
    QVariantMap m_lastFlexProps;
    QString m_lastFlexParentType;
    QVariantMap m_lastStyle;
    QVariantMap m_lastStyleInputs;
    int m_eventsCommitDelayMs = 500;
    // The events dialog while it is up, and the component it was opened for: it follows that
    // component's copies, and closes, saying so, once the inspector shows something else.
    QPointer<ostrel::tessan::inspector::ConfigureEventsDialog> m_eventsDialog;
    QString m_eventsComponentId;
    QPointer<QMessageBox> m_eventsClosedNotice;
    QVariantMap m_lastMeta;
    QWidget *m_rowTarget = nullptr;
    QVBoxLayout *m_rowTargetLayout = nullptr;
    // How deep the value being built is, and how many rows it may still take.
    int m_rowDepth = 0;
    int m_rowBudget = 0;
    // Between beginSectionRows and endSectionRows: the top-level rows built so far.
    bool m_sectionCapped = false;
    int m_sectionShown = 0;
    QStringList m_yAxisChoices;
};
