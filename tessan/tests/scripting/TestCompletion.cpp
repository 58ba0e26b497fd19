/*
 * Tests script completion from the bottom up: first the plain functions that judge a line and
 * build lists from it, then a live editor with its popup. The text before the cursor decides the
 * context and the tag prefix, these pick the candidates, and the popup shows them as rows. Tag
 * paths take a second road: the completer signals a prefix, and the answer is handed back together
 * with the prefix it belongs to. The widget tests play the answering side themselves, so they
 * control when an answer arrives and whether it is stale. The source registry is one shared
 * instance, so a provider set in a test must be gone when that test ends.
 */
#include "TessanTestRegistry.h"

#include "scripting/CodeCompleter.h"
#include "scripting/CompletionSources.h"
#include "scripting/TagPathCompletions.h"
#include "session/KestorSession.h"

#include "ostrel/net/TextCut.h"
#include "ostrel/tags/TagBrowse.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

namespace completion {

using namespace ostrel::tessan;
using namespace ostrel::tessan::completion;

namespace {

// Keeps the order of the list, so one comparison checks both which candidates came and how they
// were sorted.
QStringList candidateNames(const QList<Candidate> &list)
{
    QStringList names;
    for (const Candidate &c : list)
        names << c.name;
    return names;
}

// The expected lists below depend on these entries. Two of them lie a level deeper,
// ostrel.tags.browse and ostrel.custom.hidden, and must not show up among the direct members of
// ostrel. An entry added here changes the expected names, and one outside ostrel could change the
// top-level count of 53.
QList<ApiEntry> sampleApi()
{
    return {{QStringLiteral("ostrel.read_tag"), QStringLiteral("function"), QStringLiteral("read_tag(path) -> value"), {}},
            {QStringLiteral("ostrel.write_tag"), QStringLiteral("function"), QStringLiteral("write_tag(path, value)"), {}},
            {QStringLiteral("ostrel.tags"), QStringLiteral("module"), {}, {}},
            {QStringLiteral("ostrel.Alarm"), QStringLiteral("namespace"), {}, {}},
            {QStringLiteral("ostrel.tags.browse"), QStringLiteral("function"), QStringLiteral("browse(root)"), {}},
            {QStringLiteral("ostrel.custom.hidden"), QStringLiteral("function"), {}, {}}};
}

// Reads the completer's filtered model, not its source model, so the rows are those left for the
// current prefix. A row is the name, then a tab and the detail where there is one; a tag path
// stands alone.
QStringList popupRows(const CodeCompleter &completer)
{
    QStringList rows;
    const QAbstractItemModel *model = completer.completer()->completionModel();
    for (int i = 0; i < model->rowCount(); ++i)
        rows << model->index(i, 0).data().toString();
    return rows;
}

// An editor completing from the sample API; typing needs it focused in an active window.
struct CompletingEditor {
    CompletingEditor() { completer.setApiEntries(sampleApi()); }
    bool focus()
    {
        editor.show();
        editor.activateWindow();
        editor.setFocus();
        // Gives the window system up to 30 seconds. False means the window never became active,
        // and callers stop there, since the typing that follows would prove nothing.
        return QTest::qWaitForWindowActive(&editor, 30000);
    }

    // The editor must stay declared before the completer: members are built in this order and
    // destroyed in reverse, so the pointer the completer is given outlives it.
    QPlainTextEdit editor;
    CodeCompleter completer{&editor};
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot named like a test plus _data first, to
// fill the rows that test fetches. Q_OBJECT in a .cpp file needs the generated .moc included at
// the end.
class TestCompletion : public QObject
{
    Q_OBJECT
private slots:
    void lineScanFindsStringsCommentsAndCallee_data()
    {
        QTest::addColumn<QString>("line");
        // The enum travels as an int, which QFETCH and QCOMPARE handle without any registration.
        QTest::addColumn<int>("context");
        QTest::addColumn<QString>("tagPrefix");
        QTest::newRow("code") << "value = ostrel.re" << int(Context::Code) << QString();
        QTest::newRow("tag call") << "ostrel.read_tag(\"[DEFAULT]Ta" << int(Context::TagPath) << "[DEFAULT]Ta";
        // The innermost open call counts, not max around it. Blanks before and after the
        // parenthesis and a single quote change nothing.
        QTest::newRow("nested tag call") << "x = max(1, ostrel.query_history ( '[a]b" << int(Context::TagPath) << "[a]b";
        // The prefix is reported even where the context is None: the scan for the string does not
        // depend on which function is called.
        QTest::newRow("other call") << "print(\"[DEFAULT]Ta" << int(Context::None) << "[DEFAULT]Ta";
        // The # stands outside any string, so the quote after it opens none and the prefix stays
        // empty. In the next row the # is inside a string and is ordinary text.
        QTest::newRow("comment") << "x = 1  # ostrel.read_tag(\"[D" << int(Context::None) << QString();
        QTest::newRow("hash in string") << "ostrel.write_tag(\"a#b" << int(Context::TagPath) << "a#b";
        // The backslash keeps the second quote from ending the string. The prefix is the raw
        // source text, backslash included, not the unescaped value.
        QTest::newRow("escaped quote") << R"(ostrel.read_tag("a\"b)" << int(Context::TagPath) << R"(a\"b)";
        // The first string and its call are both closed, so the tag function no longer has a say
        // and the cursor is back in code.
        QTest::newRow("closed call") << "ostrel.read_tag(\"a\") + len(" << int(Context::Code) << QString();
        QTest::newRow("case matters") << "ostrel.Read_Tag(\"a" << int(Context::None) << "a";
    }
    void lineScanFindsStringsCommentsAndCallee()
    {
        QFETCH(QString, line);
        QFETCH(int, context);
        QFETCH(QString, tagPrefix);
        QCOMPARE(int(completionContext(line)), context);
        QCOMPARE(tagPathPrefix(line), tagPrefix);
    }

    void whetherTypingOffers_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("offer");
        QTest::newRow("one letter") << "x = o" << false;
        QTest::newRow("two letters") << "x = os" << true;
        QTest::newRow("dot") << "ostrel." << true;
        QTest::newRow("one letter after dot") << "ostrel.r" << false;
        QTest::newRow("comment") << "# ostrel." << false;
        QTest::newRow("print string") << "print('ostrel." << false;
        QTest::newRow("short tag prefix") << "ostrel.read_tag('[" << false;
        QTest::newRow("tag prefix") << "ostrel.read_tag('[D" << true;
    }
    void whetherTypingOffers()
    {
        QFETCH(QString, line);
        QFETCH(bool, offer);
        // The 2 is the least number of characters typed in the current word. A dot offers with
        // none typed, yet one letter after it is too few again; in a tag string the bracket
        // counts, so [ is too short and [D is enough.
        QCOMPARE(shouldOfferCompletion(line, 2), offer);
    }

    void candidatesComeInKindAndNameOrder()
    {
        const QList<ApiEntry> api = sampleApi();
        // The text ends in a dot, so the word being completed is empty and all direct members
        // match.
        const QList<Candidate> members = buildCandidates(QStringLiteral("ostrel."), Context::Code, api, {}, {});
        // Members first, then modules, then namespaces; duplicates and other modules' members left out.
        QCOMPARE(candidateNames(members), (QStringList{"read_tag", "write_tag", "tags", "Alarm"}));
        QCOMPARE(members.first().detail, QStringLiteral("read_tag(path) -> value"));
        // The capital W finds write_tag: the start of a name is matched ignoring case.
        QCOMPARE(candidateNames(buildCandidates(QStringLiteral("ostrel.W"), Context::Code, api, {}, {})),
                 QStringList{"write_tag"});
        // After ostrel.custom. only the project scripts count.
        QCOMPARE(candidateNames(buildCandidates(QStringLiteral("ostrel.custom."), Context::Code, api,
                                                {QStringLiteral("pumps"), QStringLiteral("Alarms")}, {})),
                 (QStringList{"Alarms", "pumps"}));
        // The top level: the module first, then the Python words by name ignoring case.
        const QStringList top = candidateNames(buildCandidates(QString(), Context::Code, api, {}, {}));
        // 53 is the one module ostrel plus the 52 Python words checked below. Nothing deeper, such
        // as tags or read_tag, may appear at the top level.
        QCOMPARE(top.size(), 53);
        QCOMPARE(top.first(), QStringLiteral("ostrel"));
        QVERIFY(top.indexOf("True") < top.indexOf("try"));
        QCOMPARE(pythonWords().size(), 52);
        QVERIFY(!pythonWords().contains("async"));
        // Tag paths: containing the word ignoring case, those starting with it first.
        const QStringList paths{"[B]x/[default]ta", "[DEFAULT]Tank", "[DEFAULT]Tab", "[DEFAULT]Other"};
        // Tab precedes Tank although it was given after it, as b sorts before n. The path that
        // merely contains the word comes last in spite of being given first. The extra parentheses
        // stop the preprocessor from splitting the braced list at its commas.
        QCOMPARE(candidateNames(buildCandidates(QStringLiteral("[default]ta"), Context::TagPath, {}, {}, paths)),
                 (QStringList{"[DEFAULT]Tab", "[DEFAULT]Tank", "[B]x/[default]ta"}));
        QVERIFY(buildCandidates(QStringLiteral("x"), Context::None, api, {}, paths).isEmpty());
    }

    void catalogueReplyIsReadLeniently_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("names");
        // The raw string needs its own delimiter j, because the signature contains a parenthesis
        // followed by a quote, which would end a plain one. The entry with an empty name and the
        // bare 7 are skipped without losing the good entry after them.
        QTest::newRow("mixed") << QByteArray(R"j({"module":"ostrel","entries":[{"name":""},7,
            {"name":"ostrel.read_tag","kind":"function","signature":"read_tag(p)"}]})j")
                               << QStringList{"ostrel.read_tag"};
        QTest::newRow("entries not an array") << QByteArray(R"({"entries":{"name":"x"}})") << QStringList{};
        // Text that does not parse gives a null document, which must read as an empty catalogue.
        QTest::newRow("not json") << QByteArray("<html>") << QStringList{};
        QTest::newRow("duplicates kept") << QByteArray(R"({"entries":[{"name":"a"},{"name":"a"}]})")
                                         << QStringList{"a", "a"};
    }
    void catalogueReplyIsReadLeniently()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, names);
        const QList<ApiEntry> entries = parseScriptingApi(QJsonDocument::fromJson(reply));
        QStringList got;
        for (const ApiEntry &e : entries)
            got << e.name;
        QCOMPARE(got, names);
        // currentDataTag returns a char pointer; comparing it with a byte array compares the text,
        // not the addresses. The check is limited to this row because other rows give an empty
        // list, on which first() must not be called.
        if (QTest::currentDataTag() == QByteArrayLiteral("mixed")) {
            QCOMPARE(entries.first().signature, QStringLiteral("read_tag(p)"));
            QCOMPARE(entries.first().doc, QString());
        }
    }

    // The gateway's search lists folders and instances before tags, and matches anywhere in a path.
    void tagSearchOffersOnlyTagsUnderThePrefix()
    {
        const auto entry = [](const QString &path, const char *kind) {
            TagBrowseEntry e;
            e.path = path;
            e.kind = QString::fromLatin1(kind);
            return e;
        };
        const QString prefix = QStringLiteral("[default]Ta");
        // The first three lie under the prefix but are not of kind tag. [other] is another
        // provider, and Line/Tank has the word only further in. The two left show that case is
        // ignored in the match while the returned path keeps its own spelling.
        const QList<TagBrowseEntry> mixed{entry(QStringLiteral("[default]Tank"), "folder"),
                                          entry(QStringLiteral("[default]Tank/Mixer"), "udtInstance"),
                                          entry(QStringLiteral("[default]Tanks"), "provider"),
                                          entry(QStringLiteral("[other]Tank/Level"), "tag"),
                                          entry(QStringLiteral("[default]Line/Tank"), "tag"),
                                          entry(QStringLiteral("[DEFAULT]TANK/Level"), "tag"),
                                          entry(QStringLiteral("[default]Tank/Temp"), "tag")};
        QCOMPARE(tagCompletionPaths(prefix, mixed),
                 (QStringList{QStringLiteral("[DEFAULT]TANK/Level"), QStringLiteral("[default]Tank/Temp")}));

        // Folders enough to fill the list leave the tag behind them a place.
        QList<TagBrowseEntry> crowded;
        for (int i = 0; i < 60; ++i)
            crowded << entry(QStringLiteral("[default]Tank%1").arg(i), "folder");
        crowded << entry(QStringLiteral("[default]Tank1/Level"), "tag");
        QCOMPARE(tagCompletionPaths(prefix, crowded), QStringList{QStringLiteral("[default]Tank1/Level")});

        QList<TagBrowseEntry> many;
        for (int i = 0; i < 60; ++i)
            many << entry(QStringLiteral("[default]Tank/T%1").arg(i), "tag");
        const QStringList capped = tagCompletionPaths(prefix, many);
        QCOMPARE(capped.size(), kTagCompletionLimit);
        // T0 to T49 are the first fifty as given, so the cut keeps the incoming order. Sorted as
        // text, the fiftieth would be T53.
        QCOMPARE(capped.last(), QStringLiteral("[default]Tank/T49"));
    }

    void tagRequestWithoutProviderIsDropped()
    {
        bool called = false;
        // With no provider the callback is not called at all, not even with an empty list, so a
        // caller must not wait for an answer.
        Sources::instance().requestTagPaths(QStringLiteral("[D"), [&called](const QStringList &) { called = true; });
        QVERIFY(!called);
        {
            // The owner bounds the provider's life: leaving this block destroys it, and the
            // request after the block must find no provider.
            QObject owner;
            // This provider answers within the call, so the result can be compared right after the
            // request.
            Sources::instance().setTagPathProvider(&owner, [](const QString &prefix, TagPathDelivery deliver) {
                deliver({prefix + QStringLiteral("x")});
            });
            QStringList got;
            Sources::instance().requestTagPaths(QStringLiteral("[D"), [&got](const QStringList &paths) { got = paths; });
            QCOMPARE(got, QStringList{"[D" + QStringLiteral("x")});
        }
        // Its owner is gone: the provider is no longer asked.
        Sources::instance().requestTagPaths(QStringLiteral("[D"), [&called](const QStringList &) { called = true; });
        QVERIFY(!called);
    }

    void popupCompletesMembersAndTagPaths()
    {
        CompletingEditor shown;
        QVERIFY(shown.focus());
        QPlainTextEdit &editor = shown.editor;
        CodeCompleter &completer = shown.completer;
        QAbstractItemView *popup = completer.completer()->popup();

        QTest::keyClicks(&editor, QStringLiteral("o"));
        QVERIFY(!popup->isVisible());
        QTest::keyClicks(&editor, QStringLiteral("strel."));
        QVERIFY(popup->isVisible());
        // An open popup is what receives the keys, so they are sent there; the typed letters still
        // have to reach the editor and narrow the rows.
        QTest::keyClicks(popup, QStringLiteral("rea"));
        QCOMPARE(popupRows(completer), QStringList{"read_tag\tread_tag(path) -> value"});
        QTest::keyClick(popup, Qt::Key_Tab);
        QVERIFY(!popup->isVisible());
        // Accepting replaces the typed rea with the name alone; the signature shown after the tab
        // is not inserted.
        QCOMPARE(editor.toPlainText(), QStringLiteral("ostrel.read_tag"));

        // Inside the tag function's string: each prefix is asked for, and only the latest answer counts.
        QSignalSpy asked(&completer, &CodeCompleter::tagPathsRequested);
        QTest::keyClicks(&editor, QStringLiteral("(\"[DEFAULT]Ta"));
        QCOMPARE(asked.last().first().toString(), QStringLiteral("[DEFAULT]Ta"));
        // [DEFAULT]Ta has 1 + 7 + 1 + 2 = 11 characters, and each one typed asks at least once.
        QVERIFY(asked.size() >= 11);
        // This answers the prefix of one keystroke earlier, so it is dropped although its path
        // would be a plausible row.
        completer.setTagPathCompletions(QStringLiteral("[DEFAULT]T"), {QStringLiteral("[DEFAULT]Wrong")});
        QVERIFY(!popup->isVisible());
        completer.setTagPathCompletions(QStringLiteral("[DEFAULT]Ta"),
                                        {QStringLiteral("[DEFAULT]Tanks/Level"), QStringLiteral("[X]Data")});
        QVERIFY(popup->isVisible());
        // [X]Data was in the accepted answer but does not contain the prefix, so the rows are
        // filtered here once more.
        QCOMPARE(popupRows(completer), QStringList{"[DEFAULT]Tanks/Level"});
        // Return accepts the row and adds no line break; the closing quote is left to the user.
        QTest::keyClick(popup, Qt::Key_Return);
        QCOMPARE(editor.toPlainText(), QStringLiteral("ostrel.read_tag(\"[DEFAULT]Tanks/Level"));
        // The insertion cleared the prefix: a late answer changes nothing.
        QCOMPARE(completer.pendingTagPrefix(), QString());
        completer.setTagPathCompletions(QStringLiteral("[DEFAULT]Ta"), {QStringLiteral("[DEFAULT]Late")});
        QVERIFY(!popup->isVisible());

        // A string of another call offers nothing; Control+Space on a name that is complete shows it anyway.
        editor.clear();
        QTest::keyClicks(&editor, QStringLiteral("print('[DEFAULT]Ta"));
        QVERIFY(!popup->isVisible());
        editor.clear();
        QTest::keyClicks(&editor, QStringLiteral("ostrel.write_tag"));
        // The one match is already typed in full, so a popup would offer nothing new.
        QVERIFY(!popup->isVisible());
        QTest::keyClick(&editor, Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(popup->isVisible());
        QCOMPARE(popupRows(completer), QStringList{"write_tag\twrite_tag(path, value)"});
        QTest::keyClick(popup, Qt::Key_Escape);
        QVERIFY(!popup->isVisible());
        QCOMPARE(editor.toPlainText(), QStringLiteral("ostrel.write_tag"));
    }

    // A catalogue of thousands under one module: the popup holds its first rows in order, a
    // signature of any length shows cut, and typing on still reaches a member past them.
    void hugeCatalogueShowsItsFirstRows()
    {
        CompletingEditor shown;
        QList<ApiEntry> api;
        const qsizetype members = kMaxPopupRows * 3;
        // Filled from the highest number down, so the ascending rows checked below come from
        // sorting and not from insertion. The numbers are padded to five digits, which makes text
        // order equal number order.
        for (qsizetype i = members - 1; i >= 0; --i)
            api.append({QStringLiteral("ostrel.member_%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("function"),
                        i == 0 ? QString(100000, QLatin1Char('s')) : QStringLiteral("member(a)"), {}});
        // Replaces the sample entries the constructor set.
        shown.completer.setApiEntries(api);
        QVERIFY(shown.focus());
        QAbstractItemView *popup = shown.completer.completer()->popup();
        QTest::keyClicks(&shown.editor, QStringLiteral("ostrel."));
        QVERIFY(popup->isVisible());
        const QStringList rows = popupRows(shown.completer);
        QCOMPARE(rows.size(), kMaxPopupRows);
        // The expected text is built with the same cutting function and bound, so this row checks
        // that the detail is cut, not how the ellipsis looks.
        QCOMPARE(rows.first(), QStringLiteral("member_00000\t") + cutWithEllipsis(QString(100000, QLatin1Char('s')),
                                                                                   kMaxShownDetailChars));
        QCOMPARE(rows.last(), QStringLiteral("member_%1\tmember(a)").arg(kMaxPopupRows - 1, 5, 10, QLatin1Char('0')));
        QTest::keyClicks(popup, QStringLiteral("member_0299"));
        // member_02990 to member_02999 make ten rows. These numbers need kMaxPopupRows to be at
        // least 1000, so that 02999 exists among three times as many members, and at most 2990, so
        // that the first of them lies past the rows shown before.
        QCOMPARE(popupRows(shown.completer).size(), 10);
        QCOMPARE(popupRows(shown.completer).first(), QStringLiteral("member_02990\tmember(a)"));
        QTest::keyClick(popup, Qt::Key_Tab);
        QCOMPARE(shown.editor.toPlainText(), QStringLiteral("ostrel.member_02990"));
    }

    // The answer comes after the string was closed: it opens no popup to catch the next Return.
    void lateTagAnswerOutsideItsStringOpensNothing()
    {
        CompletingEditor shown;
        QVERIFY(shown.focus());
        QPlainTextEdit &editor = shown.editor;
        CodeCompleter &completer = shown.completer;
        QAbstractItemView *popup = completer.completer()->popup();
        QTest::keyClicks(&editor, QStringLiteral("ostrel.read_tag(\"[DEFAULT]Ta"));
        QCOMPARE(completer.pendingTagPrefix(), QStringLiteral("[DEFAULT]Ta"));
        QTest::keyClicks(&editor, QStringLiteral("\") "));
        QVERIFY(!popup->isVisible());
        // The prefix still equals the pending one, so the answer is not stale; the popup stays
        // shut only because the cursor has left the string.
        completer.setTagPathCompletions(QStringLiteral("[DEFAULT]Ta"), {QStringLiteral("[DEFAULT]Tanks/Level")});
        QVERIFY(!popup->isVisible());
        // The line break in the text proves that the key reached the editor; an open popup would
        // have taken it to accept a row.
        QTest::keyClick(&editor, Qt::Key_Return);
        QCOMPARE(editor.toPlainText(), QStringLiteral("ostrel.read_tag(\"[DEFAULT]Ta\") \n"));
        // Back in a tag string, the paths of that answer are offered.
        QTest::keyClicks(&editor, QStringLiteral("ostrel.read_tag('[DEFAULT]Ta"));
        // No new answer is given here, so these rows can only come from the one that arrived while
        // the cursor was outside a string.
        QVERIFY(popup->isVisible());
        QCOMPARE(popupRows(completer), QStringList{"[DEFAULT]Tanks/Level"});
    }
};

// Stands after the class, which is complete here, and inside the namespace, where its plain name
// resolves.
TESSAN_TEST(TestCompletion)

} // namespace completion
#include "TestCompletion.moc"
