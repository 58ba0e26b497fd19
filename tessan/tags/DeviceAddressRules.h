#pragma once
// What the device tag import reads from an address text and a device's data type:
// the Modbus register form and its type suffix, the check of a typed address, the
// tag data type of a device type, and the tag path an address becomes.
#include <QString>

#include <optional>

namespace ostrel::tessan {

struct ModbusAddressParts {
    bool isModbus = false;
    QString baseAddress; // without the suffix, as typed
    QString typeSuffix;  // after the first ':', lower-cased, not trimmed
    bool isBit = false;  // a coil (C) or a discrete input (DI)
    bool hasSuffix = false;
};

struct TypedAddressCheck {
    bool accepted = false;
    std::optional<QString> fixedType; // set only when a suffix fixed the type
    QString reason;
};

ModbusAddressParts parseModbusAddress(const QString &text);
TypedAddressCheck validateTypedAddress(const QString &text);
// One of "bool", "int", "float", "double", "string", or nothing.
std::optional<QString> tagDataTypeForDeviceType(const QString &deviceType);
QString tagPathFromAddress(const QString &address);

} // namespace ostrel::tessan
