// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>
#include <opencv2/core.hpp>

/**
 * One frame read from a FrameSource, converted on demand. The source leaves the
 * frame as it decoded it; bgr() and grey() convert on first use and keep the
 * result until the next read, so a caller that needs only the grey picture (the
 * detector, every frame) never pays for the colour one (a saved picture, now
 * and then), and neither is made twice.
 *
 * The buffers are kept from frame to frame: reading frames of one size
 * allocates nothing.
 */
class CapturedFrame
{
public:
    /** A decoded picture in its source's own format, converted when asked. */
    class Picture
    {
    public:
        virtual ~Picture() = default;
        /** Size of the frame, as bgr() has it. */
        virtual cv::Size size() const = 0;
        /** Converts into @p bgr (8-bit BGR, reallocated only for another size). */
        virtual void toBgr(cv::Mat& bgr) const = 0;
        /**
         * Makes in @p grey exactly what cv::cvtColor(COLOR_BGR2GRAY) makes of toBgr(),
         * without the colour picture; false when the picture cannot, and the frame
         * converts its BGR picture instead.
         */
        virtual bool toGrey(cv::Mat& grey) const;
    };

    bool empty() const;
    cv::Size size() const;

    /** The frame as 8-bit BGR; empty for an empty frame. */
    const cv::Mat& bgr() const;
    /** The grey picture of bgr(), as cv::cvtColor's COLOR_BGR2GRAY makes it. */
    const cv::Mat& grey() const;

    /** Makes the frame empty; the buffers stay for the next frame. */
    void clear();

    /** For sources: the frame is @p picture, converted on demand. */
    void setPicture(std::shared_ptr<const Picture> picture);
    /** For sources that read BGR: the buffer to read into, then useBgrBuffer(). */
    cv::Mat& bgrBuffer();
    /** For sources that read BGR: the frame is what bgrBuffer() holds now. */
    void useBgrBuffer();

private:
    std::shared_ptr<const Picture> picture;
    mutable cv::Mat colour;
    mutable cv::Mat greyPicture;
    mutable bool colourMade = false;
    mutable bool greyMade = false;
};
