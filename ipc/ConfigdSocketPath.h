#pragma once

#include <QString>
#include <optional>

// The configuration daemon's public socket: NRV_PUBLIC_SOCKET when set, else `fallback`. None,
// after one warning, when the variable names no file that Qt can reach.
std::optional<QString> configdSocketPath(const QString& fallback);
