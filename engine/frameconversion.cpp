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

QImage toQImage(const cv::Mat& source, bool flip)
{
    if (source.empty() || source.type() != CV_8UC3)
        return QImage();
    QImage image(source.cols, source.rows, QImage::Format_RGB888);
    if (image.isNull())
        return image;
    // Convert straight into the picture's own memory. QImage pads each row to
    // 4 bytes, so the header must carry bytesPerLine as its step; this also
    // saves the temporary and the deep copy a plain wrapper would need.
    cv::Mat target(image.height(), image.width(), CV_8UC3, image.bits(),
        static_cast<size_t>(image.bytesPerLine()));
    if (flip) {
        cv::Mat rgb;
        cv::cvtColor(source, rgb, cv::COLOR_BGR2RGB);
        cv::flip(rgb, target, 1);
    } else {
        cv::cvtColor(source, target, cv::COLOR_BGR2RGB);
    }
    return image;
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
