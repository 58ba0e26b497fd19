#pragma once

#include <Qt>

// What a palette row is and carries, as item data of column 0.
namespace ostrel::tessan::palette {

enum PaletteRole : int {
    ComponentTypeRole = Qt::UserRole,
    RowKindRole = Qt::UserRole + 1,
    TemplateIndexRole = Qt::UserRole + 3,
    ThumbnailKeyRole = Qt::UserRole + 4,
    SubtitleRole = Qt::UserRole + 5,
    CountRole = Qt::UserRole + 6,
};

enum PaletteRowKind : int { Category = 1, SourceGroup = 2, Component = 3, Template = 4, Message = 5 };

} // namespace ostrel::tessan::palette
