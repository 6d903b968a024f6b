// SPDX-License-Identifier: GPL-2.0-or-later
#include "frameconversion.h"

#include "savenames.h"

#include <QDate>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QTime>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Enough for the picture being made, the one waiting for the view, the one shown and one
// being saved; more are made while more are held, but not kept.
constexpr size_t poolSize = 4;

bool convertible(const cv::Mat& source)
{
    return !source.empty() && source.type() == CV_8UC3;
}

// Converts straight into the picture's own memory. QImage pads each row to 4 bytes, so the
// header carries bytesPerLine as its step; this also saves the temporary and the deep copy
// a plain wrapper would need.
void convertInto(const cv::Mat& source, bool flip, QImage& image)
{
    cv::Mat target(image.height(), image.width(), CV_8UC3, image.bits(),
        static_cast<size_t>(image.bytesPerLine()));
    if (flip) {
        // Mirroring and swapping the channels commute; done in place, neither needs a temporary.
        cv::flip(source, target, 1);
        cv::cvtColor(target, target, cv::COLOR_BGR2RGB);
    } else {
        cv::cvtColor(source, target, cv::COLOR_BGR2RGB);
    }
}

} // namespace

QImage toQImage(const cv::Mat& source, bool flip)
{
    if (!convertible(source))
        return QImage();
    QImage image(source.cols, source.rows, QImage::Format_RGB888);
    if (!image.isNull())
        convertInto(source, flip, image);
    return image;
}

QImage& PicturePool::make(const cv::Mat& source, bool flip)
{
    if (!convertible(source)) {
        none = QImage();
        return none;
    }
    const QSize size(source.cols, source.rows);
    for (QImage& picture : pictures) {
        if (picture.size() == size && picture.isDetached()) {
            convertInto(source, flip, picture);
            return picture;
        }
    }
    QImage made(size, QImage::Format_RGB888);
    if (made.isNull()) {
        none = QImage();
        return none;
    }
    convertInto(source, flip, made);
    if (pictures.size() < poolSize) {
        pictures.push_back(made);
        return pictures.back();
    }
    // All held elsewhere, or of another size: the new one takes the oldest one's place.
    QImage& slot = pictures[oldest];
    oldest = (oldest + 1) % poolSize;
    slot = made;
    return slot;
}

QString currentTimestampText()
{
    const QDate date = QDate::currentDate();
    const QTime time = QTime::currentTime();
    // The default locale's long date format (what Qt::DefaultLocaleLongDate names).
    return QLocale().toString(date, QLocale::LongFormat) + QLatin1Char(' ')
        + time.toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString footageTimestampText(double seconds)
{
    return footageClock(seconds, QLatin1Char(':'), QLatin1Char('.'));
}

void drawTimestamp(QImage& image)
{
    drawTimestamp(image, currentTimestampText());
}

void drawTimestamp(QImage& image, const QString& text)
{
    // A painter on a null image complains on the console.
    if (image.isNull())
        return;
    const QFont font;
    const int fontHeight = QFontMetrics(font).height();
    QPainter painter(&image);
    const int width = image.width();
    const int bottom = image.rect().bottom();
    const QRect strip(QPoint(0, bottom - fontHeight), QPoint(width - 1, bottom - 1));
    painter.setOpacity(0.5);
    painter.fillRect(strip, Qt::white);
    painter.setOpacity(1.0);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignBottom | Qt::AlignHCenter, text);
    painter.end();
}
