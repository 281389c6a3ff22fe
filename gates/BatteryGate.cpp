/*
 * Hands start and cancel to a BatteryWait and reports its finished signal as passed().
 */
#include "BatteryGate.h"

BatteryGate::BatteryGate(BoundedBus bus, qint64 boundMs) : m_wait(std::move(bus), boundMs)
{
    connect(&m_wait, &BatteryWait::finished, this, &RunGate::passed);
}

void BatteryGate::start()
{
    m_wait.start();
}

void BatteryGate::cancel()
{
    m_wait.cancel();
}
