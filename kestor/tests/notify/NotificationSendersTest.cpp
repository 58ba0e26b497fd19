// The mail, SMS and voice senders against real peers on loopback, and the
// webhook requests built from pipeline nodes.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "notify/AlarmMessage.h"
#include "notify/AlarmWebhookDispatcher.h"
#include "notify/DeliveryDrivers.h"
#include "notify/DeliveryPool.h"
#include "notify/MailSender.h"
#include "notify/ProviderTexts.h"
#include "notify/SmsSender.h"
#include "outbound/OutboundPolicy.h"
#include "outbound/SecretPlaceholder.h"
#include "platform/TextCodecs.h"
#include "support/LogCapture.h"
#include "notify/NotifyPeers.h"

using namespace ostrel::api;
using namespace ostrel::test;
using nlohmann::json;

namespace {

// Gives the settings the mail tests start from: a loopback server, no TLS, no login and a
// ten-second limit. Tests that need TLS, a password or another limit change their own copy, so the
// choices made here must stay neutral.
SmtpSettings plainSmtp(int port) {
    SmtpSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.fromAddress = "kestor@plant.example";
    s.useTls = false;
    s.timeoutMs = 10000;
    return s;
}

}  // namespace

TEST(MailSender, AddressesSubjectsAndTransportFollowTheRules) {
    // A nullopt reason means the address is accepted, so "a@b@c" is valid: a further @ is no
    // ground for refusal as long as both the local part and the domain have text. The other rows
    // pin the full wording of the reason, because the driver's log line quotes it.
    const std::pair<const char*, std::optional<std::string>> addresses[] = {
        {"a@b", std::nullopt}, {"a@b@c", std::nullopt}, {"@b", "address is not of the form local@domain"},
        {"a@", "address is not of the form local@domain"}, {"a b@c", "address contains whitespace"},
        {"a@b>", "address contains '>'"}, {"a\n@b", "address contains a control character"},
        {"\xC3\xA9@b", "address contains a non-ASCII character"}, {"", "address is empty"},
    };
    for (const auto& [address, reason] : addresses) EXPECT_EQ(validateEmailAddress(address), reason) << address;

    // Each control character becomes exactly one space, so the tab gives one and the CR LF pair
    // gives two. A line break left in place would end the Subject header and let "Bcc: x" begin
    // one of its own.
    EXPECT_EQ(encodeMailSubject("Tank\tlevel\r\nBcc: x"), "Tank level  Bcc: x");
    EXPECT_EQ(encodeMailSubject("\xC3\xA9"), "=?UTF-8?B?w6k=?=");
    // An encoded word may be at most 75 characters long. Its frame takes 12 of them, which leaves
    // 60 base64 characters, or 45 bytes of text. The 110 bytes built here therefore need three
    // words, and joining three words takes the two line breaks counted below.
    std::string longSubject;
    while (longSubject.size() < 108) longSubject += "\xC3\xA9";  // 110 bytes of two-byte characters
    longSubject += "ab";
    const std::string encoded = encodeMailSubject(longSubject);
    EXPECT_EQ(std::count(encoded.begin(), encoded.end(), '\n'), 2);
    // A plain subject stays as it is while its header line keeps within 998 bytes.
    EXPECT_EQ(encodeMailSubject(std::string(989, 'x')), std::string(989, 'x'));
    // "Subject: " takes nine bytes, so 989 characters fill the 998-byte line exactly and 990 would
    // make 999. That one extra byte turns a pure ASCII subject into encoded words, which can be
    // folded.
    const std::string folded = encodeMailSubject(std::string(990, 'x'));
    EXPECT_TRUE(folded.starts_with("=?UTF-8?B?")) << folded;

    // Nothing connects in this part: smtpTransportFor only derives the URL, the TLS demand and the
    // limits from the settings, so port 25 needs no server.
    SmtpSettings s = plainSmtp(25);
    s.useTls = true;
    s.port = 465;
    EXPECT_EQ(smtpTransportFor(s).url, "smtps://127.0.0.1:465");
    // Port 465 speaks TLS from the first byte and gets the smtps scheme. On port 587 the
    // connection starts in clear and must be upgraded, which is what requireTls insists on.
    s.port = 587;
    EXPECT_TRUE(smtpTransportFor(s).requireTls);
    s.useTls = false;
    EXPECT_FALSE(smtpTransportFor(s).requireTls);
    s.password = "pw";
    EXPECT_TRUE(smtpTransportFor(s).requireTls);  // never a login in clear
    // A limit of zero is replaced by 60 seconds for the transfer and 15 for connecting; passed on
    // as it is, zero would mean no transfer limit at all to libcurl.
    s.timeoutMs = 0;
    EXPECT_EQ(smtpTransportFor(s).timeoutMs, 60000);
    EXPECT_EQ(smtpTransportFor(s).connectTimeoutMs, 15000);
}

TEST(MailSender, DeliversOneMimeMessageToARealServerInClearAndOverStartTls) {
    SmtpSink sink;
    MailSender sender(plainSmtp(sink.port));
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
    // and the "be" of the next word would become part of it. The subject comes to 70 bytes, more
    // than one encoded word holds, so reading it back whole also shows that the words join without
    // a gap.
    const std::string subject = "Pumpe \xC3\xBC" "berdruck \xE2\x80\x94 Kessel 3 " + std::string(40, 'x');
    // The body has what quoted-printable must escape: bytes outside ASCII and a literal "=", which
    // is the encoding's own escape character.
    const std::string body = "Gr\xC3\xBC\xC3\x9F" "e\nline two with = sign\n";
    sender.sendText({"op1@plant.example", "op2@plant.example"}, subject, body);
    const auto mails = sink.mails(1);
    // This has to be an ASSERT, since the lines below index mails[0] and an empty list would make
    // that undefined behaviour. A count of one for two recipients also shows that they share a
    // single message.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["from"], "kestor@plant.example");
    EXPECT_EQ(mails[0]["to"], json({"op1@plant.example", "op2@plant.example"}));
    EXPECT_EQ(mails[0]["headerTo"], "op1@plant.example, op2@plant.example");
    EXPECT_EQ(mails[0]["subject"], subject);
    EXPECT_EQ(mails[0]["contentType"], "text/plain");
    EXPECT_EQ(mails[0]["charset"], "utf-8");
    EXPECT_EQ(mails[0]["encoding"], "quoted-printable");
    EXPECT_EQ(mails[0]["body"], body);
    EXPECT_TRUE(mails[0]["hasDate"]);
    EXPECT_FALSE(mails[0]["tls"]);

    TestCertificate cert;
    // This peer insists on STARTTLS and on a login, so a delivered message proves that both steps
    // took place.
    SmtpSink secure({"--cert", cert.cert, "--key", cert.key, "--auth", "kestor:s3cret", "--require-starttls"});
    SmtpSettings tls = plainSmtp(secure.port);
    tls.useTls = true;
    tls.username = "kestor";
    tls.password = "s3cret";
    // The server's own certificate doubles as the CA file, so the client can verify the loopback
    // peer without the system's trust store.
    tls.caFile = cert.cert;
    MailSender(tls).sendText({"op1@plant.example"}, "over tls", "hello");
    const auto secured = secure.mails(1);
    ASSERT_EQ(secured.size(), 1u);
    EXPECT_TRUE(secured[0]["tls"]);
    EXPECT_TRUE(secured[0]["authenticated"]);
    // Same server and same TLS set-up, only the password differs, so the login is what fails. The
    // limit of three seconds bounds the wait for that failure.
    tls.password = "wrong";
    tls.timeoutMs = 3000;
    EXPECT_THROW(MailSender(tls).sendText({"op1@plant.example"}, "x", "y"), MailSendError);
}

// A plain subject longer than a header line may be (998 bytes), such as one naming a deep tag
// path, reaches the server folded and reads back whole.
TEST(MailSender, APlainSubjectLongerThanAHeaderLineArrivesFoldedAndWhole) {
    SmtpSink sink;
    MailSender sender(plainSmtp(sink.port));
    // Each path segment is named after the length reached so far: "[DEFAULT]" is 9 characters, so
    // the first is "Area9/", and at 15 the next is "Area15/". No two segments are alike, so a
    // piece lost, repeated or swapped while folding shows up in the comparison.
    std::string subject = "[DEFAULT]";
    while (subject.size() < 1500) subject += "Area" + std::to_string(subject.size()) + "/";
    subject += "Level hi alarm";
    sender.sendText({"op1@plant.example"}, subject, "body");
    const auto mails = sink.mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["subject"], subject);
    EXPECT_LE(mails[0]["longestLine"].get<std::size_t>(), 998u);
}

TEST(MailSender, RefusesToLogInInClearAndReportsFailuresThroughTheDriver) {
    SmtpSink clearOnly({"--auth", "kestor:s3cret"});
    SmtpSettings s = plainSmtp(clearOnly.port);
    s.username = "kestor";
    s.password = "s3cret";
    // The capture starts before the sender is constructed, so the warning about a password without
    // TLS is counted whether it is logged at construction or at the send. The expected count of
    // one covers both together.
    LogCapture log;
    MailSender sender(s);
    EXPECT_THROW(sender.sendText({"op1@plant.example"}, "x", "y"), MailSendError);
    EXPECT_EQ(log.countContaining("127.0.0.1:" + std::to_string(clearOnly.port) + " has TLS off but a password is set"), 1);
    EXPECT_TRUE(clearOnly.mails().empty());

    EmailDeliveryDriver driver(sender);
    // The stop flag stays false throughout, so each refusal below comes from the settings or the
    // request and not from a cancelled send.
    const std::atomic<bool> going{false};
    // Each row is a set of SMTP settings, a request and the start of the log line it must produce.
    // The last row uses a port with no listener and stops after "failed: ", leaving out libcurl's
    // own wording of the error.
    const struct {
        SmtpSettings settings;
        ostrel::core::notify::DeliveryRequest request;
        std::string logged;
    } failures[] = {
        {SmtpSettings{}, {ostrel::core::notify::NotificationChannel::Email, "c", "a@b", "s", "b"},
         "[EmailDeliveryDriver] Failed to send to a@b: [MailSender] No SMTP configuration — the email channel is "
         "registered but not configured."},
        {plainSmtp(clearOnly.port), {ostrel::core::notify::NotificationChannel::Email, "c", "a b@c", "s", "b"},
         "[EmailDeliveryDriver] Failed to send to a b@c: [MailSender] Recipient refused: address contains whitespace"},
        {plainSmtp(clearOnly.port), {ostrel::core::notify::NotificationChannel::Sms, "c", "+1", "s", "b"},
         "[EmailDeliveryDriver] Asked to send a non-email request to +1 — refusing."},
        {plainSmtp(freeTcpPort()), {ostrel::core::notify::NotificationChannel::Email, "c", "a@b", "s", "b"},
         "[EmailDeliveryDriver] Failed to send to a@b: [MailSender] curl_easy_perform() failed: "},
    };
    for (const auto& f : failures) {
        // The driver keeps working with the same sender object, so new settings reach it without
        // building another driver. The log is never reset between rows; a count of one holds
        // because the expected texts all differ.
        sender.reconfigure(f.settings);
        EXPECT_FALSE(driver.send(f.request, going));
        EXPECT_EQ(log.countContaining(f.logged), 1) << f.logged;
    }
}

TEST(SmsSender, PostsTheProviderFormOverHttpsAndReportsRefusals) {
    TestCertificate cert;
    HttpSink provider(201, &cert);
    // The API host setting includes the port, and the sink's certificate is passed as the CA file,
    // so the senders use their normal HTTPS path against loopback.
    SmsSettings settings{"AC123", "tok", "+1000", "127.0.0.1:" + std::to_string(provider.port), cert.cert};
    SmsSender sms(settings);
    VoiceSender voice(settings);
    sms.send("+1 555", "a b&c+d");
    // The text holds the characters XML must escape, plus a control byte and a newline. XML 1.0
    // cannot carry \x01 even as an entity, so it becomes a space like the newline, hence the two
    // spaces before "high" in the expected document.
    voice.call("+1 555", "<Tank> & \"pump\"\x01\nhigh");
    const auto requests = provider.requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/2010-04-01/Accounts/AC123/Messages.json");
    // In a form body a bare "+" reads as a space and a bare "&" starts the next field. The plus of
    // the number must therefore go out as %2B and the ampersand in the text as %26, while spaces
    // are written as %20.
    EXPECT_EQ(requests[0]["body"], "From=%2B1000&To=%2B1%20555&Body=a%20b%26c%2Bd");
    EXPECT_EQ(requests[0]["headers"]["Authorization"], "Basic QUMxMjM6dG9r");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1]["path"], "/2010-04-01/Accounts/AC123/Calls.json");
    EXPECT_EQ(requests[1]["body"],
              "From=%2B1000&To=%2B1%20555&Twiml=" +
                  formEscape("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response><Say>&lt;Tank&gt; &amp; &quot;pump&quot;"
                             "  high</Say></Response>"));

    HttpSink refusing(401, &cert);
    settings.apiHost = "127.0.0.1:" + std::to_string(refusing.port);
    SmsSender refused(settings);
    // The exception is caught by hand because its text matters: it has to carry both the HTTP
    // status and the provider's answer, which is what an operator sees in the log.
    try {
        refused.send("+1", "x");
        ADD_FAILURE() << "a 401 answer is a failure";
    } catch (const SmsSendError& e) {
        EXPECT_EQ(std::string(e.what()), "[SmsSender] Twilio returned HTTP 401: {\"sid\": \"SM1\"}");
    }
    // The account id becomes part of the request path, so one with slashes would address another
    // resource. The throw alone would not show that it is refused up front, as a 401 from this
    // peer throws too; the request count at the end of the test does.
    settings.accountSid = "AC1/../x";
    EXPECT_THROW(SmsSender(settings).send("+1", "x"), SmsSendError);
    settings.authToken.clear();
    SmsDeliveryDriver driver(refused);
    // The driver was built on this sender before the change and must follow it. With the token
    // empty the sender counts as not configured, and that is reported ahead of the malformed
    // account id, which is still set.
    refused.reconfigure(settings);
    EXPECT_FALSE(refused.isConfigured());
    LogCapture log;
    const std::atomic<bool> going{false};
    EXPECT_FALSE(driver.send({ostrel::core::notify::NotificationChannel::Sms, "c", "+1", "", "x"}, going));
    EXPECT_EQ(log.countContaining("[SmsDeliveryDriver] Failed to send to +1: [SmsSender] No Twilio configuration"), 1);
    // Only the first send reached this peer. The malformed account id and the missing token were
    // both refused before a request was made.
    EXPECT_EQ(refusing.requests().size(), 1u);
}

namespace {

// Characters as the SMS provider counts them: UTF-16 code units.
std::size_t utf16Units(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        // Plain char may be signed, in which case bytes from 0x80 up would be negative and the
        // comparison with 0xF0 would never hold.
        const auto b = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) are skipped, so each character is counted at its first
        // byte. A lead byte from 0xF0 up starts a four-byte character, which takes a surrogate
        // pair in UTF-16: \xC3\xA9 counts 1, \xF0\x9F\x98\x80 counts 2. The text must be valid
        // UTF-8 for the sum to be right.
        if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
    return n;
}

// One field of a form the provider received, decoded.
std::string formField(const std::string& form, const std::string& name) {
    std::size_t pos = 0;
    while (pos <= form.size()) {
        // For the last field find returns npos, and min turns that into the end of the form. The
        // step to end + 1 then passes form.size() and ends the loop.
        const std::size_t end = std::min(form.find('&', pos), form.size());
        const std::string_view field = std::string_view(form).substr(pos, end - pos);
        // The form is split before decoding, so an encoded %26 inside a value is not taken for a
        // separator. Matching on the name with its "=" keeps a longer name with the same beginning
        // from being picked.
        if (field.starts_with(name + "=")) return ostrel::platform::percentDecode(field.substr(name.size() + 1));
        pos = end + 1;
    }
    // A missing field and an empty one both give an empty string; callers that must tell them
    // apart need another check.
    return {};
}

}  // namespace

// Over the provider's limits (1600 characters of SMS body, 4000 of TwiML) the message is
// refused and the page lost: a longer text is cut at a character boundary and ends in "…".
TEST(SmsSender, TextsOverTheProviderLimitsAreCutOnACharacterBoundaryAndMarked) {
    TestCertificate cert;
    HttpSink provider(201, &cert);
    const SmsSettings settings{"AC123", "tok", "+1000", "127.0.0.1:" + std::to_string(provider.port), cert.cert};
    SmsSender sms(settings);
    VoiceSender voice(settings);
    const std::string ellipsis = "\xE2\x80\xA6";
    const auto times = [](std::size_t n, const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    // The ellipsis is one code unit, so a cut text keeps at most 1599 units of its own. After 1599
    // letters an emoji would end at 1601 and is dropped whole. After 1598 three-byte characters it
    // would end at 1600, leaving no room for the ellipsis, so the result is 1599 units long, one
    // under the limit.
    const struct {
        const char* what;
        std::string body;
        std::string sent;
    } texts[] = {
        {"ASCII within the limit", std::string(1600, 'a'), std::string(1600, 'a')},
        {"two-byte characters within the limit", times(1600, "\xC3\xA9"), times(1600, "\xC3\xA9")},
        {"ASCII over it", std::string(5000, 'a'), std::string(1599, 'a') + ellipsis},
        {"two-byte characters over it", times(1700, "\xC3\xA9"), times(1599, "\xC3\xA9") + ellipsis},
        {"a character of two code units that would end past it", std::string(1599, 'a') + "\xF0\x9F\x98\x80",
         std::string(1599, 'a') + ellipsis},
        {"three-byte characters over it", times(1598, "\xE2\x82\xAC") + "\xF0\x9F\x98\x80" + "x",
         times(1598, "\xE2\x82\xAC") + ellipsis},
    };
    // The sends run one after another and each returns before the next begins, so the provider's
    // list is in the order of the table and can be compared by index.
    for (const auto& t : texts) sms.send("+1", t.body);
    auto requests = provider.requests(std::size(texts));
    ASSERT_EQ(requests.size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::string body = formField(requests[i]["body"].get<std::string>(), "Body");
        EXPECT_EQ(body, texts[i].sent) << texts[i].what;
        EXPECT_LE(utf16Units(body), 1600u) << texts[i].what;
    }

    // The TwiML document is what counts, escaped: each "&" takes five characters of it.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response><Say>";
    const std::string tail = "</Say></Response>";
    const struct {
        const char* what;
        std::string message;
        std::string unit;  // what one character of the message becomes in the document
    } calls[] = {
        {"escaped characters", std::string(5000, '&'), "&amp;"},
        {"ASCII", std::string(5000, 'b'), "b"},
        {"two-byte characters", times(5000, "\xC3\xB6"), "\xC3\xB6"},
    };
    for (const auto& c : calls) voice.call("+1", c.message);
    // The sink goes on collecting, so the calls come after the texts already received; the loop
    // below offsets its index by the number of texts.
    requests = provider.requests(std::size(texts) + std::size(calls));
    ASSERT_EQ(requests.size(), std::size(texts) + std::size(calls));
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        const auto& c = calls[i];
        const std::string twiml = formField(requests[std::size(texts) + i]["body"].get<std::string>(), "Twiml");
        // The XML around the speech takes 70 units and the ellipsis 1, which leaves 3929. At five
        // units per escaped "&" that is 785 of them, or 3925 units, for a document of 3996; one
        // more would make 4001.
        EXPECT_LE(utf16Units(twiml), 4000u) << c.what;
        // As long as the limit allows: one more character would not fit.
        EXPECT_GT(utf16Units(twiml) + utf16Units(c.unit), 4000u) << c.what;
        ASSERT_TRUE(twiml.starts_with(head) && twiml.ends_with(ellipsis + tail)) << c.what << ": " << twiml;
        const std::string said = twiml.substr(head.size(), twiml.size() - head.size() - tail.size() - ellipsis.size());
        // The integer division drops any remainder, so the rebuilt text holds whole units only. An
        // entity cut in the middle, such as "&am", would make the two strings differ.
        EXPECT_EQ(said, times(said.size() / c.unit.size(), c.unit)) << c.what;
    }
}

// A text cut to the provider's limit ends between two user-perceived characters: a mark stays
// with its letter, a modifier or joined part with its emoji, a flag's halves and a syllable's
// jamo together. Each cluster below starts where everything but its last character would still
// fit, so a cut between characters would keep a part of it.
TEST(SmsSender, ATextCutToTheLimitKeepsEachLetterWithItsMarks) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const struct {
        const char* what;
        // The entries are single code points, and kept counts code points too. Zero means the
        // whole cluster has to go, while 2 in the row with two flags means the first flag stays
        // complete.
        std::vector<std::string> characters;
        std::size_t kept;  // leading characters that fit, whole clusters
    } cases[] = {
        {"a combining accent", {"e", "\xCC\x81"}, 0},
        {"two combining marks", {"e", "\xCC\x81", "\xCC\xA3"}, 0},
        {"a spacing vowel sign", {"\xE0\xA4\x95", "\xE0\xA4\xBE"}, 0},
        {"a conjunct", {"\xE0\xA4\x95", "\xE0\xA5\x8D", "\xE0\xA4\xB7"}, 0},
        {"a skin tone", {"\xF0\x9F\x91\x8D", "\xF0\x9F\x8F\xBD"}, 0},
        {"a joined family",
         {"\xF0\x9F\x91\xA8", "\xE2\x80\x8D", "\xF0\x9F\x91\xA9", "\xE2\x80\x8D", "\xF0\x9F\x91\xA7"}, 0},
        {"a keycap", {"1", "\xEF\xB8\x8F", "\xE2\x83\xA3"}, 0},
        {"a flag", {"\xF0\x9F\x87\xA9", "\xF0\x9F\x87\xAA"}, 0},
        {"two flags, the second past the limit",
         {"\xF0\x9F\x87\xA9", "\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAB", "\xF0\x9F\x87\xB7"}, 2},
        {"a syllable of jamo", {"\xE1\x84\x92", "\xE1\x85\xA1", "\xE1\x86\xAB"}, 0},
        {"a prepended sign", {"\xD8\x80", "1"}, 0},
        {"a line break", {"\r", "\n"}, 0},
        {"a letter and then a mark-less one", {"e", "\xCC\x81", "x"}, 2},
    };
    for (const auto& c : cases) {
        std::string allButLast, kept;
        for (std::size_t i = 0; i + 1 < c.characters.size(); ++i) allButLast += c.characters[i];
        for (std::size_t i = 0; i < c.kept; ++i) kept += c.characters[i];
        std::string cluster = allButLast + c.characters.back();
        // The filler brings everything up to the last code point to 1599 units, which just fits in
        // front of the ellipsis. For "e" with an accent that is 1598 fillers plus the "e"; a cut
        // by code point would keep the bare "e", while the expected result stops at the 1598
        // fillers. The 100 letters after the cluster push every row over the limit.
        const std::string before(kSmsBodyMaxCharacters - 1 - utf16Units(allButLast), 'a');
        EXPECT_EQ(smsBodyWithinLimit(before + cluster + std::string(100, 'z')), before + kept + ellipsis) << c.what;
    }
    // A letter under more marks than the limit holds is cut between them, not to nothing.
    const std::string heavy = "e" + [] {
        std::string marks;
        for (int i = 0; i < 2000; ++i) marks += "\xCC\x81";
        return marks;
    }();
    const std::string cut = smsBodyWithinLimit(heavy);
    // The whole text is a single cluster of 2001 units, so keeping clusters whole would leave
    // nothing to say. The exact length shows the fallback uses all the room: the "e", 1598 marks
    // and the ellipsis make 1600.
    EXPECT_EQ(utf16Units(cut), kSmsBodyMaxCharacters) << cut.size();
    EXPECT_TRUE(cut.starts_with("e\xCC\x81") && cut.ends_with(ellipsis));

    // A call's text likewise: three code units a letter, so the limit falls inside one.
    std::string spoken;
    for (int i = 0; i < 2000; ++i) spoken += "e\xCC\x81\xCC\xA3";
    const std::string twiml = callTwiml(spoken);
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response><Say>";
    const std::string tail = "</Say></Response>";
    ASSERT_TRUE(twiml.starts_with(head) && twiml.ends_with(ellipsis + tail)) << twiml;
    const std::string said = twiml.substr(head.size(), twiml.size() - head.size() - tail.size() - ellipsis.size());
    EXPECT_EQ(said.size() % 5, 0u);  // whole letters of one byte and two two-byte marks
    EXPECT_TRUE(said.ends_with("e\xCC\x81\xCC\xA3")) << said.substr(said.size() - 10);
    EXPECT_LE(utf16Units(twiml), kTwimlMaxCharacters);
    // With 3929 units left for speech, 1309 letters of three units take 3927 and the document has
    // 3998. One more letter would reach 4001, so the cut gives up no more than the boundary
    // demands.
    EXPECT_GT(utf16Units(twiml) + 3, kTwimlMaxCharacters);
}

// A server that took the message and then says nothing would hold the stop for the whole
// transfer time-out (ten minutes here); the stop cuts the send short and it is not delivered.
TEST(DeliveryPool, StopCutsShortASendToAServerThatSaysNothing) {
    using ostrel::core::notify::DeliveryPool;
    using ostrel::core::notify::NotificationChannel;
    TestCertificate cert;
    SmtpSink silentMail({"--hang"});
    HttpSink silentProvider(201, &cert);
    SmtpSettings smtp = plainSmtp(silentMail.port);
    // Ten minutes is far beyond the 30 seconds allowed for the stop below, so a stop that merely
    // waited for the transfer to time out would be noticed.
    smtp.timeoutMs = 10 * 60 * 1000;
    MailSender mailer(smtp);
    // The "/hang" after the port becomes the start of the request path, and that is how the sink
    // is told to keep the request without answering.
    const SmsSettings provider{"AC123", "tok", "+1000", "127.0.0.1:" + std::to_string(silentProvider.port) + "/hang",
                               cert.cert};
    SmsSender texter(provider);
    VoiceSender caller(provider);
    EmailDeliveryDriver email(mailer);
    SmsDeliveryDriver sms(texter);
    VoiceDeliveryDriver voice(caller);
    const struct {
        ostrel::core::notify::IDeliveryDriver* driver;
        ostrel::core::notify::DeliveryRequest request;
        std::function<std::size_t(std::size_t)> taken;  // what the peer holds, once it holds n
    } cases[] = {
        {&email, {NotificationChannel::Email, "c", "op1@plant.example", "s", "b"},
         [&](std::size_t n) { return silentMail.mails(n).size(); }},
        {&sms, {NotificationChannel::Sms, "c", "+1555", "", "b"},
         [&](std::size_t n) { return silentProvider.requests(n).size(); }},
        {&voice, {NotificationChannel::Voice, "c", "+1556", "", "b"},
         [&](std::size_t n) { return silentProvider.requests(n).size(); }},
    };
    // SMS and voice share one sink that keeps collecting, so the SMS case waits for its first
    // request and the voice case for its second. Mail has a sink of its own and starts from zero.
    std::size_t providerTook = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(channelName(c.request.channel));
        // A fresh capture per channel keeps the counts below free of the earlier cases. It is
        // declared before the pool, so it is still there when the pool is destroyed.
        LogCapture log;
        DeliveryPool pool(*c.driver, 1, 4);
        ASSERT_TRUE(pool.submit(c.request, "al-1", nullptr));
        const std::size_t before = c.request.channel == NotificationChannel::Email ? 0 : providerTook++;
        // The stop must not begin until the peer holds the message. Stopped earlier, the message
        // could still be waiting in the queue, and the cutting short of a running send would not
        // be exercised.
        ASSERT_EQ(c.taken(before + 1), before + 1);
        // The stop runs on another thread so that the wait for it can be bounded. The future is
        // declared after the pool and so destroyed first, and its destructor waits for the task,
        // which means the pool outlives the stop even when an assertion leaves the loop body.
        auto stopping = std::async(std::launch::async, [&] { pool.stop(); });
        ASSERT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(log.countContaining("[AlarmNotification] Delivery to " + c.request.address + " over " +
                                      channelName(c.request.channel) + " FAILED"),
                  1);
        EXPECT_EQ(log.countContaining("Delivered to"), 0);
    }
}

TEST(AlarmWebhook, BuildsRequestsFromNodesAndSendsThemOffTheWorker) {
    ostrel::core::notify::AlarmContext c;
    c.alarmId = "al-1";
    c.tagPath = "[DEFAULT]T 1";
    c.message = "line\nbreak";
    c.priority = 3;
    const auto build = [&](const json& props) { return buildWebhookRequest(props, c, "p", "n"); };

    // The URL is trimmed and the tag path percent-encoded as it is filled in: the brackets of
    // "[DEFAULT]T 1" become %5B and %5D and the space %20, so a tag name cannot alter the
    // structure of the query.
    auto r = build({{"url", " http://h/x?t={alarm.tag} "}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->url, "http://h/x?t=%5BDEFAULT%5DT%201");
    EXPECT_EQ(json::parse(r->body)["message"], "line\nbreak");
    EXPECT_EQ(r->headers.back(), (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    EXPECT_EQ(r->caller, "pipeline 'p' node 'n' (alarm 'al-1')");
    EXPECT_EQ(r->auditUser, "alarm-pipeline");
    r = build({{"url", "http://h"}, {"bodyType", "text"}});
    EXPECT_EQ(r->headers.back().second, "text/plain; charset=utf-8");
    // The method is matched without regard to case and stored in capitals. A GET has no body, so
    // the default Content-Type header is left out as well.
    r = build({{"url", "http://h"}, {"method", "get"}});
    EXPECT_EQ(r->method, "GET");
    EXPECT_TRUE(r->body.empty() && r->headers.empty());
    EXPECT_EQ(build({{"url", "http://h"}, {"method", "   "}})->method, "POST");
    // The same message is escaped for the place it lands in: its newline becomes a space in a
    // header, where a line break would end it, and \n inside the JSON body. A count of four
    // headers shows that the lower-case content-type suppresses the default one.
    r = build({{"url", "http://h"},
               {"headers", "X-Msg: {alarm.message}\r\nAuthorization: Bearer {secret.tok}\r\nX-Bad: {secret.a b}\r\ncontent-type: a/b"},
               {"body", "{\"m\":\"{alarm.message}\"}"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->headers.size(), 4u);
    EXPECT_EQ(r->headers[0].second, "line break");
    // The built request carries a placeholder, not the secret itself. A name with a space in it is
    // not taken as a secret reference and stays as literal text, as the next header shows.
    EXPECT_EQ(r->headers[1].second, "Bearer " + makeSecretPlaceholder("tok"));
    EXPECT_EQ(r->headers[2].second, "{secret.a b}");
    EXPECT_EQ(r->body, "{\"m\":\"line\\nbreak\"}");

    // Each row breaks one rule and pins the reason given. The method is quoted in capitals, as it
    // is normalised before the check, whereas bodyType is compared exactly and "JSON" is refused.
    const std::pair<json, std::string> refusals[] = {
        {json::array(), "the node has no properties"},
        {{{"url", "http://h"}, {"method", "trace"}}, "method 'TRACE' is not GET, POST, PUT, PATCH or DELETE"},
        {{{"url", " "}}, "the node has no URL"},
        {{{"url", "http://h"}, {"bodyType", "JSON"}}, "bodyType must be json or text"},
        {{{"url", "http://h"}, {"headers", "NoColon"}}, "header line 'NoColon' is not 'Name: value'"},
        {{{"url", "http://h"}, {"headers", ": v"}}, "header line ': v' is not 'Name: value'"},
        {{{"url", "http://h"}, {"headers", {{"X", 1}}}}, "header 'X' must have a text value"},
    };
    for (const auto& [props, reason] : refusals) EXPECT_EQ(build(props).error(), reason) << props.dump();

    HttpSink receiver(200);
    OutboundPolicy policy;
    // Loopback is allowed by an explicit rule, added before OutboundHttp is built from the policy.
    // The dereference relies on the literal address parsing as a rule.
    policy.allow.push_back(*parseDestinationRule("127.0.0.1", "allow[0]", nullptr));
    OutboundHttp outbound(policy);
    AlarmWebhookDispatcher dispatcher(outbound, 2, 256);
    EXPECT_TRUE(dispatcher.enqueue({{"url", "http://127.0.0.1:" + std::to_string(receiver.port) + "/hook"}}, c, "p", "n"));
    // Enqueuing only hands the request over, so the test waits for the receiver before looking at
    // the body and before the shutdown, which could otherwise overtake the send.
    const auto received = receiver.requests(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(json::parse(received[0]["body"].get<std::string>())["id"], "al-1");
    dispatcher.shutdown();
    EXPECT_FALSE(dispatcher.enqueue({{"url", "http://127.0.0.1/"}}, c, "p", "n"));
}

// A webhook to a server that took the request and went silent may hold its worker for the whole
// time limit; the shutdown ends that call instead of waiting it out.
TEST(AlarmWebhook, ShutdownEndsACallToAServerThatSaysNothing) {
    HttpSink silent(200);
    OutboundPolicy policy;
    policy.allow.push_back(*parseDestinationRule("127.0.0.1", "allow[0]", nullptr));
    // The call may last 60 seconds while the shutdown has 30 to finish, so finishing in time means
    // the call was ended and did not run out.
    policy.timeoutMs = 60000;
    OutboundHttp outbound(policy);
    ostrel::core::notify::AlarmContext c;
    c.alarmId = "al-9";
    LogCapture log;
    AlarmWebhookDispatcher dispatcher(outbound, 1, 4);
    ASSERT_TRUE(dispatcher.enqueue({{"url", "http://127.0.0.1:" + std::to_string(silent.port) + "/hang/x"}}, c, "p", "n"));
    // The shutdown starts only once the server holds the request; earlier, it might find the call
    // still queued.
    ASSERT_EQ(silent.requests(1).size(), 1u);
    auto stopping = std::async(std::launch::async, [&] { dispatcher.shutdown(); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(log.countContaining("[AlarmNotification] Alarm 'al-9' webhook FAILED (STOPPING)"), 1);
    // The sender itself was not stopped: other callers go on.
    HttpSink receiver(200);
    OutboundRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(receiver.port) + "/after";
    EXPECT_TRUE(outbound.send(request).ok);
}

// A proxy named in the environment is never used: where a message goes is the
// settings' business alone.
TEST(NotificationSenders, IgnoreProxiesFromTheEnvironment) {
    HttpSink proxy(404);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port);
    // Sets the proxy variables for the length of this test and clears them on every way out, so
    // that later tests in the process do not inherit them. no_proxy is removed as well: an
    // inherited value that exempts loopback would keep the proxy idle whatever the senders did.
    struct Environment {
        std::vector<std::string> names{"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"};
        explicit Environment(const std::string& url) {
            for (const auto& n : names) ::setenv(n.c_str(), url.c_str(), 1);
            ::unsetenv("no_proxy");
            ::unsetenv("NO_PROXY");
        }
        ~Environment() {
            for (const auto& n : names) ::unsetenv(n.c_str());
        }
    } environment(proxyUrl);

    // Nothing listens on this port, so a direct connection has to fail. The exceptions alone do
    // not settle the matter, since a proxy answering 404 would fail the sends too; the empty
    // request list at the end shows that the proxy was never contacted.
    const int closed = freeTcpPort();
    SmsSettings settings{"AC123", "tok", "+1000", "127.0.0.1:" + std::to_string(closed), ""};
    EXPECT_THROW(SmsSender(settings).send("+1 555", "x"), SmsSendError);
    MailSender mail(plainSmtp(closed));
    EXPECT_THROW(mail.sendText({"ops@plant.example"}, "s", "b"), MailSendError);
    EXPECT_TRUE(proxy.requests().empty());
}
