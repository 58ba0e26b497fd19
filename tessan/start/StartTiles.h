#pragma once
// The painted tiles of the start screen: door cards (how to start a new
// project), the dashed "Add a gateway" tile, and template rows.
#include "clients/KestorProjectClient.h"

#include <QCache>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSet>

#include <functional>
#include <utility>

class QLabel;

namespace ostrel::tessan {

enum class Door : int { ShippedTemplate = 0, CompanyTemplate = 1, BlankCanvas = 2 };

class DoorCard : public QFrame
{
    Q_OBJECT
public:
    DoorCard(Door door, const QString &title, const QString &description, bool recommended, QWidget *parent = nullptr);
    std::function<void()> onActivate;
    Door door() const { return m_door; }
    // What the door leads to, when the gateway knows more than the default text says.
    void setDescription(const QString &description);
    QString description() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // 132 high, taller when a narrow screen wraps the description to more lines than that holds.
    void fitHeight();
    Door m_door;
    bool m_recommended;
    class QLabel *m_description = nullptr;
};

class AddTile : public QFrame
{
    Q_OBJECT
public:
    explicit AddTile(QWidget *parent = nullptr);
    std::function<void()> onActivate;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_hovered = false;
};

class TemplateRow : public QFrame
{
    Q_OBJECT
public:
    TemplateRow(const home::TemplateEntry &entry, QWidget *parent = nullptr);
    void setSelected(bool selected);
    // The picture, decoded elsewhere (templateThumbnail); a null one shows the monogram.
    void setThumbnail(const QPixmap &thumbnail);
    QString infoText() const { return m_info; }
    QChar monogram() const { return m_monogram; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Name and info cut to the row's fixed height with an ellipsis; the whole texts become the tip.
    void fitTexts();

    QChar m_monogram;
    QPixmap m_thumbnail;
    QString m_name;
    QString m_info;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_infoLabel = nullptr;
    bool m_selected = false;
};

// The gateway's picture of a template as a row keeps it: checked before it is decoded, and cut to
// what the row shows. Null when it is no picture or too large a one. Safe on any thread.
QImage templateThumbnail(const QByteArray &bytes);

// The pictures of a gateway's templates, by their place in its list: decoded on a worker when a
// row first shows them, and kept (so far) for the rows of later fills.
class TemplateThumbnails : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxKeptBytes = 128LL * 1024 * 1024;

    explicit TemplateThumbnails(QObject *parent = nullptr);
    // A new list: what is kept, or on its way, belongs to the old one.
    void reset();
    // The picture kept for the template, or null: none, not a picture, or not decoded yet. Not
    // decoded yet, it is asked for with the others of this fill by decodeAsked().
    QPixmap thumbnailFor(qsizetype index, const QByteArray &bytes);
    // Decodes what was asked for since, in one run on a worker; onDecoded gets the pictures.
    void decodeAsked();
    std::function<void(const QHash<qsizetype, QPixmap> &pictures)> onDecoded;

private:
    QCache<qsizetype, QPixmap> m_kept;
    QSet<qsizetype> m_onItsWay;
    QList<std::pair<qsizetype, QByteArray>> m_asked;
    quint64 m_generation = 0;
};

// The door texts as first shown, before the gateway says what it has.
QString defaultDoorDescription(Door door);

// The cards are named namePrefix + "0" to "2", left to right.
QWidget *makeDoorRow(QWidget *parent, const std::function<void(Door)> &choose,
                     const QString &namePrefix = QStringLiteral("door"));

} // namespace ostrel::tessan
