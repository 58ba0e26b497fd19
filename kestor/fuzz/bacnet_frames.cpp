// Datagrams from a BACnet/IP device as the driver and device discovery take them: the BVLC
// and NPDU headers, the APDU header, ReadPropertyMultiple acknowledgements with every value
// and error, WriteProperty answers, I-Am, and the tag headers every decoder walks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/bacnet/BacnetServices.h"
#include "FuzzSupport.h"

using namespace ostrel::drivers;
using ostrel::fuzz::require;

namespace {

void decodeApdu(std::span<const std::uint8_t> apdu) {
    const auto header = parseApduHeader(apdu);
    require(header.bodyOffset <= apdu.size(), "APDU body starts past its end");

    const auto rpm = decodeReadPropertyMultipleAck(apdu);
    require(rpm.ok == rpm.error.empty(), "ReadPropertyMultiple state and reason disagree");
    if (!rpm.ok) require(rpm.results.empty(), "a refused ReadPropertyMultiple kept results");
    for (const auto& result : rpm.results) {
        require(result.instance <= kBacnetMaxInstance && result.objectType < 1024, "object identifier out of range");
        if (result.ok) require(!std::holds_alternative<std::string>(result.value), "a property value as text");
    }
    const auto write = decodeWritePropertyResponse(apdu);
    require(write.ok == write.error.empty(), "WriteProperty state and reason disagree");
    const auto iAm = decodeIAm(apdu);
    if (iAm.ok) require(iAm.deviceInstance <= kBacnetMaxInstance, "I-Am instance out of range");

    // Every tag header the decoders could meet, with the numbers behind it.
    for (std::uint64_t at = 0; at < apdu.size(); ++at) {
        const auto tag = decodeTagHeader(apdu, at);
        if (!tag) continue;
        require(tag->headerLength >= 1 && tag->headerLength <= apdu.size() - at, "tag header past the APDU");
        const auto content = at + tag->headerLength;
        readUnsignedBigEndian(apdu, content, tag->length);
        readSignedBigEndian(apdu, content, tag->length);
        std::uint64_t position = at;
        decodeErrorClassAndCode(apdu, position);
    }
}

}  // namespace

// Input: a datagram as it came off the wire.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2048) return -1;
    const std::span<const std::uint8_t> datagram(data, size);

    const auto frame = decodeBvlcFrame(datagram);
    require(frame.ok == frame.error.empty(), "BVLC state and reason disagree");
    if (frame.ok) {
        require(frame.npdu.size() + 4 == datagram.size(), "BVLC payload cut wrongly");
        const auto npdu = decodeNpdu(frame.npdu);
        require(npdu.ok == npdu.error.empty(), "NPDU state and reason disagree");
        if (npdu.ok) {
            require(npdu.apduOffset <= frame.npdu.size(), "APDU starts past the NPDU");
            if (!npdu.networkMessage) decodeApdu(std::span<const std::uint8_t>(frame.npdu).subspan(npdu.apduOffset));
        }
    }
    // The same bytes as an NPDU and as an APDU that no framing vetted.
    decodeNpdu(datagram);
    decodeApdu(datagram);
    return 0;
}
