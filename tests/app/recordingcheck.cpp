// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordingcheck.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <opencv2/videoio.hpp>

namespace {

bool aviClosedProperly(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    // The RIFF size at offset 4 counts every byte after the 8-byte header, so a finished file of
    // 1000 bytes carries 992. The 12-byte check keeps the read inside the data; a shorter file
    // gets size 0 and fails the test below.
    const quint32 riffSize
        = data.size() >= 12 ? qFromLittleEndian<quint32>(data.constData() + 4) : 0;
    if (!data.startsWith("RIFF") || data.mid(8, 4) != "AVI "
        || qint64(riffSize) + 8 != data.size()) {
        *why = QStringLiteral("RIFF size %1 in a file of %2 bytes").arg(riffSize).arg(data.size());
        return false;
    }
    // "idx1" is the AVI index chunk. It is searched for anywhere in the file, not at a fixed
    // place.
    if (!data.contains("idx1")) {
        *why = QStringLiteral("no index");
        return false;
    }
    const int frames = decodableFrames(path);
    *why = QStringLiteral("%1 frames decode").arg(frames);
    return frames > 0;
}

} // namespace

int decodableFrames(const QString& path)
{
    cv::VideoCapture video(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    int frames = 0;
    // Counts frames until the first read that fails, so frames after an undecodable one are not
    // counted.
    while (video.read(frame))
        ++frames;
    return frames;
}

bool onlyACompleteRecordingIn(const QString& folder, QString* why)
{
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Matches names such as "vid0412T093015.avi" or "vid0412T093015-2.avi". Hidden files are
    // listed too, so a leftover temporary file makes the folder fail.
    static const QRegularExpression finalName(QStringLiteral("^vid\\d{4}T\\d{6,}(-\\d+)?\\.avi$"));
    if (files.size() != 1 || !finalName.match(files.first()).hasMatch()) {
        *why = QStringLiteral("files: ") + files.join(QLatin1Char(' '));
        return false;
    }
    return aviClosedProperly(QDir(folder).filePath(files.first()), why);
}
