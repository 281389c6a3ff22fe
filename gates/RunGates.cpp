/*
 * Runs gates in order: each passed() starts the next one, and after the last gate passed() is
 * emitted once.
 */
#include "RunGates.h"

void RunGates::append(std::unique_ptr<RunGate> gate)
{
    connect(gate.get(), &RunGate::passed, this, &RunGates::startNext);
    connect(gate.get(), &RunGate::closed, this, &RunGates::onClosed);
    m_gates.push_back(std::move(gate));
}

void RunGates::start()
{
    m_next = 0;
    startNext();
}

void RunGates::cancel()
{
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    // m_next is one past the running gate; a value above the count means every gate has passed and
    // none runs.
    if (m_next > 0 && m_next <= m_gates.size()) {
        m_gates[m_next - 1]->cancel();
    }
}

void RunGates::startNext()
{
    if (m_stopped) {
        return;
    }
    if (m_next == m_gates.size()) {
        // Stepping past the count keeps cancel() from reaching for a gate.
        ++m_next;
        emit passed();
        return;
    }
    // A gate may decide from within start(): the next one then starts from within this call.
    m_gates[m_next++]->start();
}

void RunGates::onClosed(const QString& line, RunJournal::Gate kind)
{
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    RunJournal::closingLine(kind, line);
    emit closed();
}
