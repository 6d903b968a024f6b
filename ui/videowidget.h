// SPDX-License-Identifier: GPL-2.0-or-later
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
 * the expected frame size. The picture is never cleared; it can be shown in
 * grey when it is no longer live, and a message can stand over it.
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
    /** Whether a picture has been given. */
    bool hasImage() const { return !image.isNull(); }

    /**
     * A line over the picture or the placeholder, in the middle of what can be
     * seen of the widget, saying what to do or what happened; empty for none.
     */
    void setMessage(const QString& text);
    QString message() const { return text; }
    /** Shows the picture in grey, as one that is no longer live. */
    void setDimmed(bool on);
    bool isDimmed() const { return dimmed; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintMessage(QPainter& painter);

    QImage image;
    /** The grey picture shown while dimmed, made once per picture. */
    QImage greyImage;
    QSize frameSize;
    bool fitBest;
    bool dimmed = false;
    QString text;
};
