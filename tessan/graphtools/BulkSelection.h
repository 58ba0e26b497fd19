#pragma once

#include <QGraphicsItem>
#include <QSet>

class QGraphicsScene;

// A graph scene's bulk selection changes (select all, a duplicate, a delete, a reload): the
// scene tells of each item's change, and per item a large graph took seconds to refresh the
// selection's form and the Edit menu. While a hold runs, the scene's listeners ignore its
// selection changes (held() is true); when the outermost hold ends, the scene announces
// selectionChanged once, if the selection is not what it was.
namespace ostrel::tessan::graphtools {

class BulkSelection
{
public:
    explicit BulkSelection(QGraphicsScene *scene)
        : m_scene(scene)
    {
    }
    BulkSelection(const BulkSelection &) = delete;
    BulkSelection &operator=(const BulkSelection &) = delete;

    bool held() const { return m_depth > 0; }

    class Hold
    {
    public:
        explicit Hold(BulkSelection &bulk);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        BulkSelection &m_bulk;
        QSet<QGraphicsItem *> m_before;
    };

private:
    QGraphicsScene *m_scene;
    int m_depth = 0;
};

} // namespace ostrel::tessan::graphtools
