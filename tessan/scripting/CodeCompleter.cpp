/*
 * Offers code completion in a plain text editor, working from the text between the start of the
 * line and the cursor. The functions in the completion namespace are free of editor state: they
 * scan that text, decide whether it is code, a tag path or neither, and build a sorted candidate
 * list. CodeCompleter feeds them on each text change or on Ctrl+Space, shows the result in a
 * QCompleter popup and writes the chosen row back. Tag paths come from outside: tagPathsRequested
 * asks for them, and setTagPathCompletions takes the answer if its prefix is still the awaited
 * one.
 */
#include "scripting/CodeCompleter.h"

#include "ostrel/net/TextCut.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace ostrel::tessan {

namespace completion {

namespace {

// Lower ranks come first in the popup. The value after the switch covers a kind outside the listed
// ones and sorts it last.
int kindRank(CandidateKind kind)
{
    switch (kind) {
    case CandidateKind::Member:
        return 0;
    case CandidateKind::ProjectScript:
        return 1;
    case CandidateKind::Module:
        return 2;
    case CandidateKind::Namespace:
        return 3;
    case CandidateKind::TagPath:
        return 4;
    case CandidateKind::Keyword:
        return 5;
    }
    return 6;
}

// The dot counts as part of a name, so a qualified name is picked up whole and split later by
// qualifierOf and lastSegment.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.');
}

bool startsWithPart(const QString &name, const QString &part)
{
    return part.isEmpty() || name.startsWith(part, Qt::CaseInsensitive);
}

} // namespace

// Walks the line once and reports the state at its end: inside a string, inside a comment, or in
// code. For read_tag("Pl it gives inString true, stringStart 10 and callee read_tag. The callee is
// not reset when a string closes, so it has meaning only while inString is true.
LineScan scanLine(const QString &line)
{
    LineScan scan;
    // A stack of the calls still open. In read_tag(str(1), "a the closing bracket removes str, so
    // the string is credited to read_tag.
    QStringList callees;
    QChar quote;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (scan.inString) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote) {
                scan.inString = false;
                scan.stringStart = -1;
            }
            // Inside a string neither # nor brackets count, so inString and inComment can't both
            // be set at the end.
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            scan.inString = true;
            scan.stringStart = i + 1;
            scan.callee = callees.isEmpty() ? QString() : callees.last();
        } else if (c == QLatin1Char('#')) {
            scan.inComment = true;
            break;
        } else if (c == QLatin1Char('(')) {
            // Steps back over spaces and then over the name, so read_tag ( is recognised too. A
            // bracket with no name before it pushes an empty entry, which keeps the stack in step
            // with the closing brackets.
            int end = i;
            while (end > 0 && line.at(end - 1).isSpace())
                --end;
            int start = end;
            while (start > 0 && isNameChar(line.at(start - 1)))
                --start;
            callees.append(line.mid(start, end - start));
        } else if (c == QLatin1Char(')')) {
            // A closing bracket without an opening one is ignored.
            if (!callees.isEmpty())
                callees.removeLast();
        }
    }
    return scan;
}

// Compares the last segment, so the function is recognised whatever module name stands before it.
// The match is case-sensitive.
bool isTagPathCall(const QString &callee)
{
    static const QStringList functions{QStringLiteral("read_tag"),     QStringLiteral("write_tag"),
                                       QStringLiteral("query_history"), QStringLiteral("query_history_aggregate"),
                                       QStringLiteral("query_status"),  QStringLiteral("propose_tag_write")};
    return functions.contains(lastSegment(callee));
}

Context completionContext(const QString &line)
{
    const LineScan scan = scanLine(line);
    if (scan.inComment)
        return Context::None;
    if (scan.inString)
        return isTagPathCall(scan.callee) ? Context::TagPath : Context::None;
    return Context::Code;
}

// Gives the name that ends at the end of the line, dots included: "x = a.b.re" gives "a.b.re".
// After a space or an operator it is empty.
QString trailingWord(const QString &line)
{
    qsizetype start = line.size();
    while (start > 0 && isNameChar(line.at(start - 1)))
        --start;
    return line.mid(start);
}

// "a.b.re" gives "re", a word without a dot comes back whole, and "a.b." gives an empty string,
// which later matches every member of a.b.
QString lastSegment(const QString &word)
{
    const qsizetype dot = word.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? word : word.mid(dot + 1);
}

// The counterpart of lastSegment: "a.b.re" gives "a.b". A word without a dot gives an empty
// qualifier, which buildCandidates takes as a bare word.
QString qualifierOf(const QString &word)
{
    const qsizetype dot = word.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : word.left(dot);
}

// Returns what has been typed since the opening quote, with escapes left as written, and an empty
// string outside a string.
QString tagPathPrefix(const QString &line)
{
    const LineScan scan = scanLine(line);
    return scan.inString && scan.stringStart >= 0 ? line.mid(scan.stringStart) : QString();
}

bool shouldOfferCompletion(const QString &line, int minimumLength)
{
    const LineScan scan = scanLine(line);
    if (scan.inComment)
        return false;
    if (scan.inString && !isTagPathCall(scan.callee))
        return false;
    // A dot at the end asks for members, so the minimum length does not apply. With a minimum of
    // 2, "p" offers nothing, while "pr" and "a." do.
    if (line.endsWith(QLatin1Char('.')))
        return true;
    if (scan.inString)
        return tagPathPrefix(line).size() >= minimumLength;
    return lastSegment(trailingWord(line)).size() >= minimumLength;
}

// Built on the first call and shared afterwards, so the returned reference stays valid. Keywords
// and built-in functions are in one list and are offered as the same kind.
const QStringList &pythonWords()
{
    static const QStringList words{
        QStringLiteral("and"),   QStringLiteral("as"),       QStringLiteral("assert"), QStringLiteral("break"),
        QStringLiteral("class"), QStringLiteral("continue"), QStringLiteral("def"),    QStringLiteral("del"),
        QStringLiteral("elif"),  QStringLiteral("else"),     QStringLiteral("except"), QStringLiteral("finally"),
        QStringLiteral("for"),   QStringLiteral("from"),     QStringLiteral("global"), QStringLiteral("if"),
        QStringLiteral("import"), QStringLiteral("in"),      QStringLiteral("is"),     QStringLiteral("lambda"),
        QStringLiteral("None"),  QStringLiteral("nonlocal"), QStringLiteral("not"),    QStringLiteral("or"),
        QStringLiteral("pass"),  QStringLiteral("raise"),    QStringLiteral("return"), QStringLiteral("True"),
        QStringLiteral("False"), QStringLiteral("try"),      QStringLiteral("while"),  QStringLiteral("with"),
        QStringLiteral("yield"), QStringLiteral("abs"),      QStringLiteral("all"),    QStringLiteral("any"),
        QStringLiteral("bool"),  QStringLiteral("dict"),     QStringLiteral("enumerate"), QStringLiteral("float"),
        QStringLiteral("int"),   QStringLiteral("len"),      QStringLiteral("list"),   QStringLiteral("max"),
        QStringLiteral("min"),   QStringLiteral("print"),    QStringLiteral("range"),  QStringLiteral("round"),
        QStringLiteral("sorted"), QStringLiteral("str"),     QStringLiteral("sum"),    QStringLiteral("zip")};
    return words;
}

// Filters by context and by the qualifier of the word, then sorts. For a tag path the word is the
// whole text since the quote; for code it is the trailing dotted name.
QList<Candidate> buildCandidates(const QString &word, Context context, const QList<ApiEntry> &entries,
                                 const QStringList &projectScripts, const QStringList &tagPaths)
{
    QList<Candidate> list;
    // The first of each name stays; a catalogue may hold tens of thousands of entries.
    QSet<QString> taken;
    // Names are compared exactly, so two that differ in case both stay. The set makes the test
    // quick, where a search through the list would slow down with its length.
    const auto addCandidate = [&list, &taken](Candidate candidate) {
        if (candidate.name.isEmpty() || taken.contains(candidate.name))
            return;
        taken.insert(candidate.name);
        list.append(std::move(candidate));
    };
    if (context == Context::None)
        return list;
    if (context == Context::TagPath) {
        for (const QString &path : tagPaths)
            if (word.isEmpty() || path.contains(word, Qt::CaseInsensitive))
                addCandidate({path, QString(), CandidateKind::TagPath});
        // Paths match anywhere, but those that begin with the word come first: for "tank", "tank2"
        // stands before "Area/Tank1". Within both groups the order is alphabetical without regard
        // to case.
        std::stable_sort(list.begin(), list.end(), [&word](const Candidate &a, const Candidate &b) {
            const bool aStarts = a.name.startsWith(word, Qt::CaseInsensitive);
            const bool bStarts = b.name.startsWith(word, Qt::CaseInsensitive);
            if (aStarts != bStarts)
                return aStarts;
            return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
        return list;
    }
    const QString qualifier = qualifierOf(word);
    const QString part = lastSegment(word);
    // Under this qualifier the names come from the project's scripts alone; the API entries are
    // not consulted.
    if (qualifier == QLatin1String("ostrel.custom")) {
        for (const QString &name : projectScripts)
            if (startsWithPart(name, part))
                addCandidate({name, QString(), CandidateKind::ProjectScript});
    } else if (qualifier.isEmpty()) {
        const QString module = QStringLiteral("ostrel");
        if (startsWithPart(module, part))
            addCandidate({module, QString(), CandidateKind::Module});
        for (const QString &keyword : pythonWords())
            if (startsWithPart(keyword, part))
                addCandidate({keyword, QString(), CandidateKind::Keyword});
    } else {
        for (const ApiEntry &entry : entries) {
            // Takes direct members only: for "a." an entry "a.b" is offered, but "a.b.c" is not,
            // as its qualifier is "a.b". The qualifier must match in case, while the part after
            // the last dot need not.
            if (qualifierOf(entry.name) != qualifier)
                continue;
            const QString name = lastSegment(entry.name);
            if (!startsWithPart(name, part))
                continue;
            CandidateKind kind = CandidateKind::Member;
            if (entry.kind == QLatin1String("module"))
                kind = CandidateKind::Module;
            else if (entry.kind == QLatin1String("namespace"))
                kind = CandidateKind::Namespace;
            addCandidate({name, entry.signature, kind});
        }
    }
    // Kind decides first and name second. The stable sort leaves names that differ in case alone
    // in the order they were added.
    std::stable_sort(list.begin(), list.end(), [](const Candidate &a, const Candidate &b) {
        if (kindRank(a.kind) != kindRank(b.kind))
            return kindRank(a.kind) < kindRank(b.kind);
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return list;
}

} // namespace completion

using namespace completion;

// Without an editor no completer is made, which is why the other methods test their pointers
// first. Without a parent the editor becomes the owner.
CodeCompleter::CodeCompleter(QPlainTextEdit *editor, QObject *parent)
    : QObject(parent ? parent : editor)
    , m_editor(editor)
{
    if (!editor)
        return;
    m_model = new QStringListModel(this);
    m_completer = new QCompleter(m_model, this);
    m_completer->setWidget(editor);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, &CodeCompleter::insertCompletion);
    editor->installEventFilter(this);
    // The popup takes the keys while it is open, so it needs the filter as well as the editor.
    // Calling popup() creates it with QCompleter's own filter; Qt runs the filter installed last
    // first, so Tab and Return reach this class before QCompleter.
    m_completer->popup()->installEventFilter(this);
    connect(editor, &QPlainTextEdit::textChanged, this, &CodeCompleter::onTextChanged);
}

// Stored for the next popup; one that is open already keeps its rows. The same goes for the script
// names.
void CodeCompleter::setApiEntries(const QList<ApiEntry> &entries)
{
    m_apiEntries = entries;
}

void CodeCompleter::setProjectScriptNames(const QStringList &names)
{
    m_projectScriptNames = names;
}

void CodeCompleter::setTagPathCompletions(const QString &prefix, const QStringList &paths)
{
    // Typing on changes the awaited prefix, so a slow answer for "Pl" is dropped once "Pla" has
    // been asked for.
    if (prefix != m_pendingTagPrefix)
        return;
    m_tagPaths = paths;
    // An answer that comes after the cursor left that string opens nothing: a popup there
    // would take the next Return or Tab as a choice.
    const QString line = linePrefix();
    if (m_editor && m_editor->hasFocus() && completionContext(line) == Context::TagPath && tagPathPrefix(line) == prefix)
        showCompletions(false);
}

// Text to the right of the cursor is left out, so completion in the middle of a line sees just
// what stands before it.
QString CodeCompleter::linePrefix() const
{
    if (!m_editor)
        return {};
    const QTextCursor cursor = m_editor->textCursor();
    return cursor.block().text().left(cursor.positionInBlock());
}

void CodeCompleter::onTextChanged()
{
    // Text set by the program while the editor lacks the focus opens no popup and asks for no
    // paths.
    if (!m_editor || !m_editor->hasFocus())
        return;
    const QString line = linePrefix();
    if (completionContext(line) == Context::TagPath) {
        const QString prefix = tagPathPrefix(line);
        if (prefix != m_pendingTagPrefix) {
            // Set before the signal, because a directly connected receiver may answer within the
            // emit, and setTagPathCompletions compares against this value.
            m_pendingTagPrefix = prefix;
            emit tagPathsRequested(prefix);
        }
    }
    // Until the answer arrives the popup works with the paths of the former request, which
    // buildCandidates filters by the new prefix.
    if (shouldOfferCompletion(line, 2))
        showCompletions(false);
    else if (m_completer)
        m_completer->popup()->hide();
}

void CodeCompleter::showCompletions(bool forced)
{
    if (!m_completer || !m_editor)
        return;
    QAbstractItemView *popup = m_completer->popup();
    const QString line = linePrefix();
    const Context context = completionContext(line);
    if (context == Context::None) {
        popup->hide();
        return;
    }
    // Kept for insertCompletion, which must replace the same stretch of text that the candidates
    // were matched against.
    m_tagMode = context == Context::TagPath;
    const QString word = m_tagMode ? tagPathPrefix(line) : trailingWord(line);
    const QList<Candidate> candidates = buildCandidates(word, context, m_apiEntries, m_projectScriptNames, m_tagPaths);
    if (candidates.isEmpty()) {
        popup->hide();
        return;
    }
    // When the sole candidate is already typed in full, a popup would add nothing and would catch
    // the next Return. Ctrl+Space sets forced and shows it all the same.
    if (!forced && candidates.size() == 1) {
        const QString typed = m_tagMode ? word : lastSegment(word);
        if (candidates.first().name.compare(typed, Qt::CaseInsensitive) == 0) {
            popup->hide();
            return;
        }
    }
    // The popup measures each of its rows when it opens: the first rows only, and a signature cut,
    // so a huge catalogue does not hold the editor at each key.
    QStringList rows;
    // The list is sorted before it is cut, so the rows left out are the lowest ranked.
    const qsizetype shown = std::min(candidates.size(), kMaxPopupRows);
    rows.reserve(shown);
    for (const Candidate &candidate : candidates.first(shown))
        rows << (candidate.detail.isEmpty()
                     ? candidate.name
                     : candidate.name + QLatin1Char('\t') + cutWithEllipsis(candidate.detail, kMaxShownDetailChars));
    m_model->setStringList(rows);
    // The rows are filtered already. With an empty prefix QCompleter lets them all through; its
    // own prefix match would drop paths that contain the word further in.
    m_completer->setCompletionPrefix(QString());
    QRect rect = m_editor->cursorRect();
    rect.setWidth(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width() + 16);
    m_completer->complete(rect);
    // Selects the first row, so Return or Tab takes the best match without an arrow key.
    popup->setCurrentIndex(m_completer->completionModel()->index(0, 0));
}

void CodeCompleter::insertCompletion(const QString &row)
{
    if (!m_editor)
        return;
    // The row may carry a signature after a tab, and just the name before it is inserted.
    const QString name = row.section(QLatin1Char('\t'), 0, 0);
    if (name.isEmpty())
        return;
    const QString line = linePrefix();
    // Selects backwards over what was typed and replaces it. For "a.re" and the row "read" the two
    // letters "re" go and the qualifier stays; for a tag path the text since the quote is
    // replaced, as a match may lie in the middle of the path.
    const QString typed = m_tagMode ? tagPathPrefix(line) : lastSegment(trailingWord(line));
    QTextCursor cursor = m_editor->textCursor();
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(typed.size()));
    cursor.insertText(name);
    m_editor->setTextCursor(cursor);
    // Comes after the insert, because insertText runs onTextChanged, which may set the prefix
    // again. Answers still under way for a non-empty prefix are then ignored and do not reopen the
    // popup.
    m_pendingTagPrefix.clear();
}

bool CodeCompleter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_completer)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    QAbstractItemView *popup = m_completer->popup();
    if (popup->isVisible()) {
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            const QModelIndex current = popup->currentIndex();
            // If no row is current, the completer's own current completion is used;
            // insertCompletion ignores an empty one.
            const QString row = current.isValid() ? current.data(Qt::DisplayRole).toString()
                                                  : m_completer->currentCompletion();
            insertCompletion(row);
            // Hiding comes second, since the insert runs onTextChanged and that may open the popup
            // again.
            popup->hide();
            return true;
        }
        case Qt::Key_Escape:
            popup->hide();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // Returning false lets the key travel on, so the list handles its own scrolling and
            // selection.
            return false;
        default:
            break;
        }
    }
    // Asks for completion whatever the length of the word. The key is consumed, so no space is
    // typed.
    if (watched == m_editor && key->key() == Qt::Key_Space && (key->modifiers() & Qt::ControlModifier)) {
        showCompletions(true);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel::tessan
