#pragma once

#include <QWidget>

namespace ostrel::tessan {

// A window showing the kit's widgets in the theme in force, with a theme switch.
class KitGallery : public QWidget
{
    Q_OBJECT
public:
    explicit KitGallery(const QString &title, QWidget *parent = nullptr);
};

} // namespace ostrel::tessan
