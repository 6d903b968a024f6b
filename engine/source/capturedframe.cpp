// SPDX-License-Identifier: GPL-2.0-or-later
#include "capturedframe.h"

#include <opencv2/imgproc.hpp>

// By default the picture declines, so grey() converts the BGR picture instead.
bool CapturedFrame::Picture::toGrey(cv::Mat&) const
{
    return false;
}

bool CapturedFrame::empty() const
{
    // With a picture, its size decides; without one, only a BGR buffer that is in use and holds
    // data counts as a frame.
    return picture ? picture->size().empty() : !colourMade || colour.empty();
}

cv::Size CapturedFrame::size() const
{
    if (picture)
        return picture->size();
    return colourMade ? colour.size() : cv::Size();
}

const cv::Mat& CapturedFrame::bgr() const
{
    // The conversion runs at most once per frame; colourMade stays set until clear() or
    // setPicture().
    if (!colourMade && picture) {
        picture->toBgr(colour);
        colourMade = true;
    }
    // Without a picture or a buffer in use, a shared empty Mat is returned, so stale buffer
    // contents never show.
    if (!colourMade) {
        // An empty frame: an empty picture, whatever the buffer holds.
        static const cv::Mat none;
        return none;
    }
    return colour;
}

const cv::Mat& CapturedFrame::grey() const
{
    if (greyMade)
        return greyPicture;
    // The picture's own grey path comes first; the fallback through bgr() also caches the colour
    // picture.
    if (!picture || !picture->toGrey(greyPicture)) {
        const cv::Mat& source = bgr();
        if (source.empty())
            greyPicture.release();
        else
            cv::cvtColor(source, greyPicture, cv::COLOR_BGR2GRAY);
    }
    greyMade = true;
    return greyPicture;
}

void CapturedFrame::clear()
{
    picture.reset();
    colourMade = false;
    greyMade = false;
}

void CapturedFrame::setPicture(std::shared_ptr<const Picture> decoded)
{
    picture = std::move(decoded);
    colourMade = false;
    greyMade = false;
}

cv::Mat& CapturedFrame::bgrBuffer()
{
    return colour;
}

void CapturedFrame::useBgrBuffer()
{
    // The picture is dropped so that bgr() returns the buffer, and grey() is remade from it.
    picture.reset();
    colourMade = true;
    greyMade = false;
}
