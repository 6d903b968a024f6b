#include "videowidget.h"

#include <QPaintEvent>
#include <QPainter>

namespace {
const QSize fitBestMinimumSize(160, 120);
}

VideoWidget::VideoWidget(QWidget* parent)
    : QWidget(parent)
    , frameSize(-1, -1)
    , fitBest(false)
{ }

void VideoWidget::setImage(const QImage& frame)
{
    image = frame;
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
    if (fitBest)
        setMinimumSize(fitBestMinimumSize);
    else if (!image.isNull())
        setMinimumSize(image.size());
    update();
}

void VideoWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();

    if (image.isNull()) {
        if (frameSize.width() < 0 || frameSize.height() < 0)
            return;
        const QSize size = fitBest ? frameSize.scaled(w, h, Qt::KeepAspectRatio) : frameSize;
        const QRect placeholder(
            (w - size.width()) / 2, (h - size.height()) / 2, size.width(), size.height());
        painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
        painter.drawRects(&placeholder, 1);
        return;
    }

    if (fitBest) {
        const QSize size = image.size().scaled(w, h, Qt::KeepAspectRatio);
        const QRectF target(
            (w - size.width()) / 2, (h - size.height()) / 2, size.width(), size.height());
        painter.drawImage(target, image, QRectF(image.rect()));
    } else {
        painter.drawImage(QPointF((w - image.width()) / 2, (h - image.height()) / 2), image);
    }
}
