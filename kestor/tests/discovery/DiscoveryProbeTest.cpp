/*
 * Feeds hand-built reply bytes to the EtherNet/IP, BACnet/IP and Modbus TCP probes and checks
 * which become devices, how those are named, ordered and marked, and how a whole run reports
 * trouble. The tests open no sockets themselves: identityReply and iAm build frames, udpReplies
 * wraps them in a DiscoveryTransports whose udpExchange hands them back, and a probe takes that
 * object as its network. Many malformed frames are a good one with a single field changed, so a
 * wrongly accepted frame points at the check for that field.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "discovery/BacnetIpProbe.h"
#include "discovery/DiscoveryRun.h"
#include "discovery/EtherNetIpProbe.h"
#include "discovery/ModbusTcpProbe.h"
#include "drivers/bacnet/BacnetCodec.h"

using namespace ostrel::drivers::discovery;
using nlohmann::json;

namespace {

// A List Identity reply as a controller sends it.
ByteVector identityReply(const std::string& name, std::uint16_t deviceType = 14, std::uint32_t serial = 0x12345678,
                         std::uint32_t socketAddress = 0xC0A8010A) {
    // The item opens with version 1, low byte first, then a socket address in network byte order:
    // family 2, port 0xAF12 = 44818, the address and eight zeros. That is why the address is
    // pushed from its high byte down while the later fields go low byte first.
    ByteVector item = {0x01, 0x00, 0x00, 0x02, 0xAF, 0x12};
    for (int shift : {24, 16, 8, 0}) item.push_back(static_cast<std::uint8_t>(socketAddress >> shift));
    item.insert(item.end(), 8, 0);
    const auto le16 = [&](std::uint16_t v) {
        item.push_back(v & 0xFF);
        item.push_back(v >> 8);
    };
    le16(1);           // vendor
    le16(deviceType);  // device type
    le16(0x37);        // product code
    item.push_back(33);
    item.push_back(11);
    le16(0x3060);
    for (int shift : {0, 8, 16, 24}) item.push_back(static_cast<std::uint8_t>(serial >> shift));
    // This length byte sits at item offset 32: 18 bytes of version and socket address, 10 from
    // vendor to status, 4 of serial. The nameTooLong case patches it by that offset. Being one
    // byte, it can describe names of at most 255 characters.
    item.push_back(static_cast<std::uint8_t>(name.size()));
    item.insert(item.end(), name.begin(), name.end());
    item.push_back(3);
    ByteVector frame(24, 0);
    frame[0] = 0x63;
    // The header's length field counts what follows the 24 header bytes: 2 for the item count, 4
    // for the item's type and length, then the item. With the 11-character name "1756-L83E/B" the
    // item is 45 bytes and the field holds 51.
    const std::size_t length = 2 + 4 + item.size();
    frame[2] = length & 0xFF;
    frame[3] = length >> 8;
    // Item count 1, item type 0x000C and the item length, low byte first. The count thus lies at
    // frame offset 24 and the first item at 26, which the tests below rely on when they patch
    // frames.
    frame.insert(frame.end(), {0x01, 0x00, 0x0C, 0x00, static_cast<std::uint8_t>(item.size()),
                               static_cast<std::uint8_t>(item.size() >> 8)});
    frame.insert(frame.end(), item.begin(), item.end());
    return frame;
}

ByteVector iAm(std::uint32_t instance, std::uint8_t function = 0x0B, ByteVector npdu = {0x01, 0x00}) {
    // An unconfirmed I-Am: the device object identifier, then maximum APDU 0x05C4 = 1476,
    // segmentation 0 and vendor 0x0F = 15. The byte 0x02 holds the upper bits of object type 8
    // (device), so instance has to fit in 22 bits; 1234 becomes 00 04 D2.
    ByteVector apdu = {0x10, 0x00, 0xC4, 0x02, static_cast<std::uint8_t>(instance >> 16),
                       static_cast<std::uint8_t>(instance >> 8), static_cast<std::uint8_t>(instance),
                       0x22, 0x05, 0xC4, 0x91, 0x00, 0x21, 0x0F};
    npdu.insert(npdu.end(), apdu.begin(), apdu.end());
    return ostrel::drivers::encodeBvlc(function, npdu);
}

DiscoveryTransports udpReplies(std::vector<Datagram> replies, ByteVector* sent = nullptr) {
    DiscoveryTransports t;
    // The replies are copied into the function, but sent is a plain pointer, so the caller's
    // buffer must outlive the transports. Targets, port and timeout are ignored, and the call
    // returns at once.
    t.udpExchange = [replies, sent](const std::vector<std::string>&, std::uint16_t, const ByteVector& payload,
                                    std::chrono::milliseconds) {
        if (sent) *sent = payload;
        return replies;
    };
    return t;
}

}  // namespace

TEST(EtherNetIpProbe, DecodesRepliesAndRefusesBadOnes) {
    auto id = parseListIdentityReply(identityReply("1756-L83E/B"));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->revisionMajor, 33);
    EXPECT_EQ(id->serialNumber, 305419896u);
    EXPECT_EQ(id->socketAddress, "192.168.1.10");
    EXPECT_EQ(parseListIdentityReply(identityReply("x", 14, 1, 0))->socketAddress, "");

    ByteVector shortFrame = identityReply("A");
    // 24 header bytes and just one of the two item count bytes.
    shortFrame.resize(25);
    ByteVector otherCommand = identityReply("A");
    otherCommand[0] = 0x64;
    ByteVector badStatus = identityReply("A");
    badStatus[8] = 1;
    ByteVector lengthTen = identityReply("1756-L83E/B");
    // Declares 10 bytes of data where 51 follow the header.
    lengthTen[2] = 10;
    ByteVector countZero = identityReply("A");
    countZero[24] = 0;
    ByteVector count17 = identityReply("A");
    count17[24] = 17;
    ByteVector nameTooLong = identityReply("ABCD");
    // 26 is the first item's offset, 4 its type and length, 32 the name length within it. The name
    // now claims 20 characters, but 4 and the state byte remain.
    nameTooLong[26 + 4 + 32] = 20;
    for (const auto* bad : {&shortFrame, &otherCommand, &badStatus, &lengthTen, &countZero, &count17, &nameTooLong})
        EXPECT_FALSE(parseListIdentityReply(*bad));

    // Another item first, then the identity item.
    ByteVector twoItems = identityReply("1769-L33ER");
    twoItems[24] = 2;
    // An item of type 0x0086 with two data bytes, six bytes in all, goes in right after the count.
    // The header length must grow by the same six, from 50 to 56, or the frame would be refused
    // for its length instead of testing the skip.
    twoItems.insert(twoItems.begin() + 26, {0x86, 0x00, 0x02, 0x00, 0xAA, 0xBB});
    const std::size_t length = (twoItems[2] | twoItems[3] << 8) + 6;
    twoItems[2] = length & 0xFF;
    twoItems[3] = length >> 8;
    EXPECT_EQ(parseListIdentityReply(twoItems)->productName, "1769-L33ER");
}

TEST(EtherNetIpProbe, BuildsDevicesOncePerResponderInAddressOrder) {
    ByteVector sent;
    const auto transports = udpReplies({{"192.168.1.10", 44818, identityReply("1756-L83E/B")},
                                        {"192.168.1.10", 44818, identityReply("1756-L83E/B")},
                                        {"192.168.1.9", 44818, identityReply("1794-AENT", 12, 7)},
                                        {"192.168.1.11", 44818, identityReply("", 14, 0x12345678)},
                                        {"192.168.1.12", 44818, {1, 2, 3}}},
                                       &sent);
    const auto devices = probeEtherNetIp({"192.168.1.255"}, 44818, std::chrono::milliseconds(200), transports);
    EXPECT_EQ(sent, listIdentityRequest());
    EXPECT_EQ(sent.size(), 24u);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].address, "192.168.1.9");
    EXPECT_FALSE(devices[0].recommended);
    EXPECT_EQ(devices[0].note, "Not a controller. The Allen-Bradley driver reads controller tags.");
    EXPECT_EQ(devices[0].identity["deviceTypeName"], "Communications Adapter");
    EXPECT_FALSE(devices[0].device.contains("plcType"));
    EXPECT_EQ(devices[1].suggestedName, "1756-L83E_B");
    EXPECT_EQ(devices[1].device["plcType"], "controllogix");
    EXPECT_EQ(devices[1].identity["revision"], "33.11");
    EXPECT_EQ(devices[1].identity["vendorName"], "Rockwell Automation/Allen-Bradley");
    // The reply with an empty product name falls back to this fixed name.
    EXPECT_EQ(devices[2].suggestedName, "EtherNetIP");
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"5069-L320ER", "compactlogix"}, {"2080-LC50-24QWB", "micro800"}, {"1769-L33ER", "compactlogix"}})
        EXPECT_EQ(*guessPlcType(name), type);
}

TEST(BacnetIpProbe, WhoIsFrameAndIAmDevices) {
    ByteVector sent;
    // Control byte 0x08 says a source follows: network 5, address length 1, address 0x2A. The
    // parser has to step over these four bytes to reach the I-Am of a device behind a router.
    ByteVector withSource = iAm(7, 0x0A, {0x01, 0x08, 0x00, 0x05, 0x01, 0x2A});
    ByteVector whoIs = bacnetWhoIsDatagram();
    ByteVector badLength = iAm(9);
    // Byte 3 is the low half of the BVLC length, which now says 21 for a datagram of 20 bytes.
    badLength[3] += 1;
    const auto transports =
        udpReplies({{"10.0.0.9", 47808, iAm(1234)},
                    {"10.0.0.9", 47808, iAm(1234)},
                    {"10.0.0.10", 47808, iAm(1)},
                    {"10.0.0.10", 47808, iAm(2)},
                    {"10.0.0.11", 47808, withSource},
                    {"10.0.0.12", 47808, whoIs},
                    {"10.0.0.13", 47808, iAm(5, 0x04)},
                    {"10.0.0.14", 47808, badLength},
                    {"10.0.0.15", 47808, ByteVector(1501, 0x81)}},
                   &sent);
    const auto devices = probeBacnetIp({"10.0.0.255"}, 47808, std::chrono::milliseconds(200), transports);
    EXPECT_EQ(sent, (ByteVector{0x81, 0x0B, 0x00, 0x08, 0x01, 0x00, 0x10, 0x08}));
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].address, "10.0.0.10");  // text order
    EXPECT_EQ(devices[2].address, "10.0.0.11");
    EXPECT_EQ(devices[2].identity["deviceInstance"], 7);
    EXPECT_EQ(devices[3].suggestedName, "BACnet_1234");
    EXPECT_EQ(devices[3].device["port"], 47808);
    EXPECT_EQ(devices[3].identity["vendorId"], 15);
    EXPECT_EQ(devices[3].identity["maxApduLength"], 1476);
}

TEST(ModbusTcpProbe, IdentificationParsingAndDeviceShapes) {
    // Byte 4 says no more data follows and byte 6 is the object count, 3 here. Each object is then
    // an id, a length and its text.
    ByteVector pdu = {0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x03};
    for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{
             {0, "Acme Controls"}, {1, "X-100"}, {2, "1.2"}}) {
        pdu.push_back(static_cast<std::uint8_t>(id));
        pdu.push_back(static_cast<std::uint8_t>(text.size()));
        pdu.insert(pdu.end(), text.begin(), text.end());
    }
    auto id = parseDeviceIdentification(pdu);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->vendorName, "Acme Controls");
    ByteVector cut = pdu;
    // The last object still claims three characters, but two are left.
    cut.pop_back();
    EXPECT_FALSE(parseDeviceIdentification(cut));
    // One well-formed object with no text: a reply that names nothing counts as no identification.
    ByteVector empty = {0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    EXPECT_FALSE(parseDeviceIdentification(empty));
    ByteVector count33 = pdu;
    count33[6] = 33;
    EXPECT_FALSE(parseDeviceIdentification(count33));

    const auto identified = modbusDeviceFor(
        "192.168.1.20", 502, {ModbusHostAnswer::AnsweredIdentification, "Acme Controls", "X-100", "1.2"});
    EXPECT_EQ(identified.suggestedName, "Acme_Controls_20");
    EXPECT_EQ(identified.endpoint, "modbus-tcp://192.168.1.20:502");
    // Without a vendor name the whole address goes into the name; with one, as above, the last
    // octet is enough.
    const auto open = modbusDeviceFor("192.168.1.20", 502, {ModbusHostAnswer::PortOpen, "", "", ""});
    EXPECT_EQ(open.suggestedName, "Modbus_192_168_1_20");
    EXPECT_EQ(open.note, "Port open, no Modbus reply");
    EXPECT_FALSE(open.recommended);
}

// A probe that throws on a worker's thread would end the gateway: the sweep ends and the run
// reports one failed search instead.
TEST(DiscoveryRun, AModbusProbeThatThrowsEndsItsSearchNotTheGateway) {
    DiscoveryRequest request;
    request.protocols = {DiscoveryProtocol::ModbusTcp};
    request.hostRange = HostRange{0x0A000001, 0x0A0000FE};
    DiscoveryTransports throwing;
    throwing.modbusConnector = [](const std::string& host, std::uint16_t,
                                  std::chrono::milliseconds) -> std::unique_ptr<IModbusStream> {
        if (host == "10.0.0.3") throw std::runtime_error("no memory for a socket");
        return nullptr;
    };
    const auto result = runDiscovery(request, throwing);
    EXPECT_EQ(result.warnings, std::vector<std::string>{"One search failed; the list may be incomplete."});
    EXPECT_TRUE(result.devices.empty());
}

TEST(DiscoveryRun, MergesBoundsNamesAndMarks) {
    DiscoveryRequest request;
    request.protocols = {DiscoveryProtocol::EtherNetIp};
    // With no transport functions set, the missing broadcast lister has to end in a warning, not
    // in a call to an empty function.
    DiscoveryTransports none;
    auto result = runDiscovery(request, none);
    EXPECT_TRUE(result.devices.empty());
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_TRUE(result.warnings[0].starts_with("No network interface with a broadcast address was found."));

    request.protocols = {DiscoveryProtocol::ModbusTcp};
    request.hostRange = HostRange{1, 2};
    bool listed = false;
    DiscoveryTransports modbusOnly;
    // A Modbus sweep goes by its host range, so it must not ask for broadcast addresses; the flag
    // would show such a call.
    modbusOnly.broadcastLister = [&] {
        listed = true;
        return std::vector<std::string>{};
    };
    result = runDiscovery(request, modbusOnly);
    EXPECT_FALSE(listed);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_TRUE(result.broadcastTargets.empty());

    std::vector<DiscoveredDevice> devices(3);
    // Clashing names get the last octet appended. The third device also ends in 10, so
    // "EtherNetIP_10" is taken and it gets a further "_2". The new name must reach device["name"]
    // too.
    devices[0].suggestedName = devices[1].suggestedName = devices[2].suggestedName = "EtherNetIP";
    devices[0].address = "192.168.1.10";
    devices[1].address = "192.168.1.11";
    devices[2].address = "10.0.0.10";
    makeSuggestedNamesUnique(devices);
    EXPECT_EQ(devices[0].suggestedName, "EtherNetIP_10");
    EXPECT_EQ(devices[1].suggestedName, "EtherNetIP_11");
    EXPECT_EQ(devices[2].suggestedName, "EtherNetIP_10_2");
    EXPECT_EQ(devices[2].device["name"], "EtherNetIP_10_2");

    DiscoveryResult marked;
    marked.devices.push_back(modbusDeviceFor("192.168.1.20", 502, {ModbusHostAnswer::AnsweredRead, "", "", ""}));
    marked.devices.push_back(modbusDeviceFor("192.168.1.21", 502, {ModbusHostAnswer::AnsweredRead, "", "", ""}));
    DiscoveredDevice bacnet;
    bacnet.protocol = DiscoveryProtocol::BacnetIp;
    bacnet.address = "192.168.1.30";
    bacnet.port = 47808;
    marked.devices.push_back(bacnet);
    // The first entry matches although its driver is "click" and its endpoint has no port, which
    // then counts as 502. The other two have the right host but another port, 1502 against 502 and
    // 47809 against 47808, and so mark nothing.
    markAlreadyConfigured(marked, json::array({{{"driver", "click"}, {"endpoint", "modbus-tcp://192.168.1.20"}},
                                               {{"driver", "modbus-tcp"}, {"endpoint", "192.168.1.21:1502"}},
                                               {{"driver", "bacnet-ip"}, {"host", "192.168.1.30"}, {"port", 47809}}}));
    EXPECT_TRUE(marked.devices[0].alreadyConfigured);
    EXPECT_FALSE(marked.devices[1].alreadyConfigured);
    EXPECT_FALSE(marked.devices[2].alreadyConfigured);

    EXPECT_EQ(endpointHostKey("Modbus-TCP://PLC1.Local:502/x"), "plc1.local");
    EXPECT_EQ(endpointHostKey("[FE80::1]"), "[fe80::1]");
    EXPECT_EQ(endpointPort("10.0.0.1:abc", 502), 502);
    EXPECT_EQ(endpointPort("10.0.0.1:1502/", 502), 1502);
    // A run of unusable characters becomes one underscore, so the two spaces give a single "_".
    // Text with nothing usable gives an empty name, and long names are cut at 40 characters.
    EXPECT_EQ(deviceNameFromText("1756-L83E/B  LOGIX5583E"), "1756-L83E_B_LOGIX5583E");
    EXPECT_EQ(deviceNameFromText("/// ..."), "");
    EXPECT_EQ(deviceNameFromText(std::string(60, 'a')).size(), 40u);
    const std::uint8_t bytes[] = {'A', 'B', 0x01, 'C', 0x00, 'D'};
    // A control byte turns into "?", and the zero byte ends the text, so "D" is dropped.
    EXPECT_EQ(printableText(bytes, sizeof bytes), "AB?C");

    DiscoveryRequest summaryRequest;
    summaryRequest.protocols = {DiscoveryProtocol::BacnetIp};
    summaryRequest.broadcast = "10.0.0.255";
    EXPECT_EQ(discoverySummary(summaryRequest, 0), "protocols=bacnet-ip broadcast=10.0.0.255 results=0");
}
