#pragma once

/**
 * @file
 * The widget that paints one camera picture in the main window.
 */

#include <QImage>
#include <QSize>
#include <QWidget>

/**
 * Paints the last picture it was given, either unscaled and centred (original
 * size) or scaled to the widget with its aspect ratio kept and centred (fit
 * best). Before the first picture arrives it paints a black placeholder of
 * the expected frame size. The picture is never cleared.
 */
class VideoWidget : public QWidget
{
    Q_OBJECT
public:
    explicit VideoWidget(QWidget* parent = nullptr);

    /**
     * Shows @p frame at the next paint. In original size the widget's
     * minimum size follows the frame, so a scroll area around the widget
     * scrolls a frame larger than its view instead of cutting it off.
     */
    void setImage(const QImage& frame);
    /** Size of the placeholder painted before the first picture; no repaint. */
    void setFrameSize(const QSize& size);
    /** Switches between fit best (true) and original size (false). */
    void setFitBest(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image;
    QSize frameSize;
    bool fitBest;
};
