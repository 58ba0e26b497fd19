#pragma once
// The equipment label's parts: the QR symbol of a text, the checks and the links
// of an equipment tag path, and the geometry of a label with its quiet zone.
#include <QBitArray>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace ostrel::tessan {

// A square QR symbol (error correction medium) without its quiet zone.
struct QrMatrix {
    int side = 0;
    QBitArray modules; // module (x, y) is bit y * side + x; set = dark
    bool ok = false;
    bool module(int x, int y) const;
};

QrMatrix makeQrMatrix(const QString &text);

// Light modules a reader needs around the symbol.
inline constexpr int kQrQuietZoneModules = 4;

struct LabelLayout {
    QRectF qrRect;       // the square the symbol and its quiet zone take
    QRectF symbolRect;   // the symbol itself, on whole pixels, centred in qrRect
    QRectF titleRect;    // invalid without a title
    QRectF subtitleRect; // invalid without a subtitle
    int moduleSide = 0;  // whole pixels; 0 when the square cannot hold the symbol
};

LabelLayout layoutLabel(const QSizeF &size, int modules, double margin, bool title, bool subtitle);

struct EquipmentPathCheck {
    bool ok = false;
    QString error;
};

EquipmentPathCheck validateEquipmentTagPath(const QString &text);
EquipmentPathCheck invalidEquipmentAddress(const QString &text);
QString equipmentDeepLink(const QString &gatewayAddress, const QString &project, const QString &tagPath);
QString equipmentUri(const QString &project, const QString &tagPath);
// An http(s) address with a host, which a phone can open from the label.
bool isAbsoluteGatewayAddress(const QString &gatewayAddress);
QString labelFileBase(const QString &tagPath);

} // namespace ostrel::tessan
