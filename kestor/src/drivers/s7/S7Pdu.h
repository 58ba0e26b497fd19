#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/s7/S7Address.h"
#include "drivers/s7/S7Cotp.h"

namespace ostrel::drivers {

// The S7 protocol data units inside the data TPDUs: Setup Communication, Read Var and Write
// Var. Free functions without state; the parsers report through their results, never throw.

struct S7RequestItem {
    S7Area area = S7Area::DB;
    std::int32_t dbNumber = 0;
    std::int32_t byteOffset = 0;
    std::int32_t bit = 0;
    bool isBit = false;
    std::uint16_t count = 1;  // elements: 1 for a bit, else bytes
};

struct S7WriteItem {
    S7RequestItem item;
    Bytes data;
};

struct S7AckHeader {
    bool ok = false;
    std::string error;
    std::uint16_t pduReference = 0;
    std::uint16_t parameterLength = 0;
    std::uint16_t dataLength = 0;
    std::uint8_t errorClass = 0;
    std::uint8_t errorCode = 0;
};

struct S7SetupResult {
    bool ok = false;
    std::string error;
    std::uint16_t pduSize = 0;
};

struct S7ReadItemResult {
    bool ok = false;
    std::uint8_t returnCode = 0;
    Bytes data;
};

struct S7ReadVarResult {
    bool ok = false;
    std::string error;
    std::vector<S7ReadItemResult> items;
};

struct S7WriteVarResult {
    bool ok = false;
    std::string error;
    std::vector<std::uint8_t> returnCodes;
};

constexpr std::uint8_t kS7ItemSuccess = 0xFF;
// Job header plus the function and item count of a Read Var; each item adds as much again.
constexpr int kS7ReadVarOverhead = 12;
constexpr int kS7ItemSpecSize = 12;

Bytes buildJobHeader(std::uint16_t pduReference, std::span<const std::uint8_t> parameters,
                     std::span<const std::uint8_t> data);
Bytes buildSetupCommunication(std::uint16_t pduReference, std::uint16_t pduSize);
S7AckHeader parseAckHeader(std::span<const std::uint8_t> pdu);
S7SetupResult parseSetupCommunicationResponse(std::span<const std::uint8_t> pdu);

Bytes encodeItem(const S7RequestItem& item);
// The item count travels in one byte: callers send at most 255 items per request.
Bytes buildReadVarRequest(std::uint16_t pduReference, std::span<const S7RequestItem> items);
S7ReadVarResult parseReadVarResponse(std::span<const std::uint8_t> pdu, std::size_t itemCount);
Bytes buildWriteVarRequest(std::uint16_t pduReference, std::span<const S7WriteItem> items);
S7WriteVarResult parseWriteVarResponse(std::span<const std::uint8_t> pdu, std::size_t itemCount);

std::string returnCodeText(std::uint8_t code);

}  // namespace ostrel::drivers
