// SPDX-License-Identifier: GPL-2.0-or-later
#include "videowidget.h"

#include <QPaintEvent>
#include <QPainter>

namespace {
// Used as the minimum in fit best, so the window can shrink far below a large frame.
const QSize fitBestMinimumSize(160, 120);
}

// A negative frameSize means no placeholder is painted until setFrameSize gives a real size.
VideoWidget::VideoWidget(QWidget* parent)
    : QWidget(parent)
    , frameSize(-1, -1)
    , fitBest(false)
{ }

void VideoWidget::setImage(const QImage& frame)
{
    image = frame;
    // Dropping the grey copy makes a dimmed paint convert the new frame, so an older picture is
    // never shown grey.
    greyImage = QImage();
    if (!fitBest)
        setMinimumSize(image.size());
    // Scheduled, not painted here: frames that come faster than the screen
    // shows them fold into one paint of the newest.
    update();
}

void VideoWidget::setFrameSize(const QSize& size)
{
    frameSize = size;
}

void VideoWidget::setFitBest(bool on)
{
    if (on == fitBest)
        return;
    fitBest = on;
    // In fit best the minimum shrinks; back in original size it follows the picture again. Before
    // any picture arrives, the minimum is left as it was.
    if (fitBest)
        setMinimumSize(fitBestMinimumSize);
    else if (!image.isNull())
        setMinimumSize(image.size());
    update();
}

void VideoWidget::setMessage(const QString& message)
{
    if (message == text)
        return;
    text = message;
    update();
}

void VideoWidget::setDimmed(bool on)
{
    if (on == dimmed)
        return;
    dimmed = on;
    update();
}

void VideoWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();

    if (image.isNull()) {
        if (frameSize.width() >= 0 && frameSize.height() >= 0) {
            // For example, a 320x240 frame in an 800x400 widget in fit best scales to 533x400 and
            // starts at x 133.
            const QSize size = fitBest ? frameSize.scaled(w, h, Qt::KeepAspectRatio) : frameSize;
            const QRect placeholder(
                (w - size.width()) / 2, (h - size.height()) / 2, size.width(), size.height());
            painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
            painter.drawRects(&placeholder, 1);
        }
        paintMessage(painter);
        return;
    }

    // The grey copy is made at the first dimmed paint and reused until setImage replaces the
    // picture.
    if (dimmed && greyImage.isNull())
        greyImage = image.convertToFormat(QImage::Format_Grayscale8);
    const QImage& shown = dimmed ? greyImage : image;
    if (fitBest) {
        const QSize size = image.size().scaled(w, h, Qt::KeepAspectRatio);
        const QRectF target(
            (w - size.width()) / 2, (h - size.height()) / 2, size.width(), size.height());
        painter.drawImage(target, shown, QRectF(shown.rect()));
    } else {
        // Integer halves centre the picture: a 640x480 picture in a 700x500 widget is drawn at
        // (30,10).
        painter.drawImage(QPointF((w - image.width()) / 2, (h - image.height()) / 2), shown);
    }
    paintMessage(painter);
}

void VideoWidget::paintMessage(QPainter& painter)
{
    if (text.isEmpty())
        return;
    // In a scroll area only part of a large picture is in view; the message
    // goes in the middle of that part.
    const QRect visible = visibleRegion().boundingRect();
    // A widget with no visible part yields an empty region; the whole rectangle is used then.
    const QRect area = visible.isEmpty() ? rect() : visible;
    const int margin = fontMetrics().height() / 2;
    // The text wraps within the area less two margins on each side. The box is then padded by one
    // margin and centred on the area.
    QRect box = painter.fontMetrics().boundingRect(
        area.adjusted(2 * margin, 0, -2 * margin, 0), Qt::AlignCenter | Qt::TextWordWrap, text);
    box.adjust(-margin, -margin, margin, margin);
    box.moveCenter(area.center());
    painter.setPen(Qt::NoPen);
    // An alpha of 170 of 255 darkens the picture behind the text without hiding it.
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(box, margin, margin);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}
