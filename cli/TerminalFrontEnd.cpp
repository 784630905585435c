// Terminal front end: progress lines, messages, and the Ctrl+C stop request.
#include "TerminalFrontEnd.h"

#include "CliMain.h"
#include "Cp1251.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// The note's bytes; the handler writes the first g_stopNoteSize of them, which is 0 while they change.
char g_stopNote[1024];
volatile std::sig_atomic_t g_stopNoteSize = 0;

}  // namespace

void EndStoppedNow() noexcept {
    static const char msg[] = "\nУстановка прервана.\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    if (const std::sig_atomic_t size = g_stopNoteSize; size > 0)
        (void)!::write(STDERR_FILENO, g_stopNote, size_t(size));
    ::_exit(ExitStopped);
}

void SetStopNote(const QString& note) {
    g_stopNoteSize = 0;
    if (note.isEmpty()) return;
    QByteArray bytes = note.toLocal8Bit() + '\n';
    if (bytes.size() > qsizetype(sizeof g_stopNote)) bytes.truncate(sizeof g_stopNote);
    std::memcpy(g_stopNote, bytes.constData(), size_t(bytes.size()));
    g_stopNoteSize = std::sig_atomic_t(bytes.size());
}

namespace {

volatile std::sig_atomic_t g_interrupts = 0;

void OnInterrupt(int) {
    if (g_interrupts > 0) EndStoppedNow();
    g_interrupts = 1;
    static const char msg[] =
        "\nОстановка: установка прервётся после текущей операции (ещё раз Ctrl+C — немедленно).\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
}

// Messages use "\r" for their line breaks: CR LF and a lone CR become LF, in one pass (the detail
// of a refused row can be megabytes long, with a line break per value).
QString ForTerminal(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != u'\r') {
            out += text[i];
            continue;
        }
        out += u'\n';
        if (i + 1 < n && text[i + 1] == u'\n') ++i;
    }
    return out;
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a blocking read of the driver goes on; the stop comes at a boundary
    sigaction(SIGINT, &sa, nullptr);
}

bool StopRequested() { return g_interrupts > 0; }

TerminalFrontEnd::TerminalFrontEnd(std::FILE* out, bool live) : out_(out), live_(live) { sinceDraw_.start(); }

void TerminalFrontEnd::write(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
    std::fflush(out_);
}

void TerminalFrontEnd::finishLine() {
    if (lineOpen_) write(QStringLiteral("\n"));
    lineOpen_ = false;
}

void TerminalFrontEnd::stageStarted(InstallStage stage, const QString& title) {
    // A stage told again (the command line connects before the run does) keeps its line.
    if (stage_ == stage) return;
    stage_ = stage;
    title_ = title;
    table_.clear();
    tableRows_ = 0;
    // A stage gets a line of its own; the line of the previous stage stays above.
    finishLine();
    if (live_)
        draw(true);
    else
        write(title + u'\n');
}

void TerminalFrontEnd::tableStarted(const QString& table) {
    table_ = cp1251::UpperAnsi(table);
    tableRows_ = 0;
    if (live_) {
        draw(true);
        return;
    }
    // Each table gets a line: its name when it starts, its row count when it is loaded.
    finishLine();
    write(QStringLiteral("  %1: ").arg(table_));
    lineOpen_ = true;
}

void TerminalFrontEnd::tableDone(const TableLoad& load) {
    if (live_ || load.end != TableEnd::Loaded) return;
    write(QStringLiteral("строк %1\n").arg(tableRows_));
    lineOpen_ = false;
}

void TerminalFrontEnd::stageDone(InstallStage stage, int units) {
    if (live_) {
        draw(true);
        finishLine();
    } else if (stage == InstallStage::Schema) {
        write(QStringLiteral("  выполнено пакетов: %1\n").arg(units));
    } else if (stage == InstallStage::Data) {
        write(QStringLiteral("  загружено таблиц: %1\n").arg(units));
    }
}

void TerminalFrontEnd::setProgressPosition(ProgressBar bar, int position) { bar_[index(bar)].position = position; }

void TerminalFrontEnd::setProgressMax(ProgressBar bar, int maximum) { bar_[index(bar)].maximum = maximum; }

void TerminalFrontEnd::stepProgress(ProgressBar bar) {
    Bar& b = bar_[index(bar)];
    b.position = std::min(b.position + 1, std::max(b.maximum, 0));
    // The end of a stage is drawn when it is told (stageDone).
    if (bar == ProgressBar::Current && live_) draw(true);
}

void TerminalFrontEnd::repaint() {
    if (live_) draw(true);
}

void TerminalFrontEnd::processEvents() {
    if (StopRequested()) abort_ = true;
    if (live_) draw(false);
}

void TerminalFrontEnd::draw(bool force) {
    if (!live_) return;
    if (!force && sinceDraw_.elapsed() < 100) return;
    sinceDraw_.restart();
    const Bar& cur = bar_[1];
    const int width = 24;
    const int filled = cur.maximum > 0 ? int(qint64(width) * cur.position / cur.maximum) : 0;
    QString line = QStringLiteral("\r\033[K") + title_;
    if (!table_.isEmpty()) line += u' ' + table_;
    if (stage_ == InstallStage::Schema || stage_ == InstallStage::Data) {
        line += QStringLiteral(" [") + QString(filled, u'#') + QString(width - filled, u'.') +
                QStringLiteral("] %1/%2").arg(cur.position).arg(cur.maximum);
        if (!table_.isEmpty()) line += QStringLiteral(", строк %1").arg(tableRows_);
    }
    write(line);
    lineOpen_ = true;
}

int TerminalFrontEnd::ShowMessageBox(const QString& text, MessageKind kind, MessageButtons buttons, int helpContext) {
    (void)helpContext;
    finishLine();
    write(ForTerminal(text) + u'\n');
    // Nobody answers here: a question is answered No, which changes nothing.
    if (kind == MessageKind::Confirmation && (buttons & MessageButton::No)) return ModalResult::No;
    return ModalResult::Ok;
}

void TerminalFrontEnd::ShowPlainMessage(const QString& text) {
    finishLine();
    QString t = ForTerminal(text);
    if (!t.endsWith(u'\n')) t += u'\n';
    write(t);
}
