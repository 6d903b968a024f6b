#include "virtualcamera.h"

#include <QProcess>
#include <QStringList>

bool unloadVirtualCamera()
{
    return QProcess::execute(
               QStringLiteral("modprobe"), { QStringLiteral("-r"), QStringLiteral("vivid") })
        == 0;
}

bool loadVirtualCamera()
{
    return QProcess::execute(QStringLiteral("modprobe"),
               { QStringLiteral("vivid"), QStringLiteral("n_devs=1"),
                   QStringLiteral("node_types=0x1"), QStringLiteral("num_inputs=1"),
                   QStringLiteral("input_types=0x0"), QStringLiteral("vid_cap_nr=0") })
        == 0;
}

bool reloadVirtualCamera()
{
    return unloadVirtualCamera() && loadVirtualCamera();
}
