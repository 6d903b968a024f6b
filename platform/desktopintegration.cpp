#include "desktopintegration.h"

#include "zavcore.h"

namespace {
const char* const kAppName = "zav-videocamera";
}

bool ZavDesktopIntegration::isAutostartEnabled() const
{
    return zavIsAutostartEnabled(kAppName, nullptr);
}

void ZavDesktopIntegration::setAutostartEnabled(bool on)
{
    zavEnableAutostart(kAppName, on, nullptr, nullptr, true);
}

ZavDesktopIntegration& ZavDesktopIntegration::instance()
{
    static ZavDesktopIntegration integration;
    return integration;
}
