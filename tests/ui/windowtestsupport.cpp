// SPDX-License-Identifier: GPL-2.0-or-later
#include "windowtestsupport.h"

#include "imagesequencesource.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QWidget>

namespace {

// Wraps an ImageSequenceSource and reports to the shared SourceControl. open clears released, read
// sets inRead for its whole length including the delay, and release sets released. The failure
// settings are copied in once, at construction.
class ControlledSource : public FrameSource
{
public:
    ControlledSource(QList<QImage> frames, std::shared_ptr<SourceControl> control)
        : inner(std::move(frames))
        , control(std::move(control))
    {
        inner.setOpenFails(this->control->openFails);
        inner.setReadFailsFrom(this->control->readFailsFrom);
    }

    bool open(const QSize& requestedSize, int fps) override
    {
        control->released = false;
        return inner.open(requestedSize, fps);
    }
    bool isOpened() const override { return inner.isOpened(); }
    bool read(cv::Mat& frame) override
    {
        control->inRead = true;
        // The delay is loaded on each read, so the test can change it while the worker runs.
        QThread::msleep(static_cast<unsigned long>(control->readDelayMs.load()));
        const bool ok = inner.read(frame);
        control->inRead = false;
        return ok;
    }
    void release() override
    {
        inner.release();
        control->released = true;
    }
    bool isLive() const override { return inner.isLive(); }

private:
    ImageSequenceSource inner;
    std::shared_ptr<SourceControl> control;
};

} // namespace

FrameSourceFactory sequenceFactory(QList<QImage> frames, std::shared_ptr<SourceControl> control)
{
    // Every call records the device number and the count, then makes a source playing its own copy
    // of the captured frames.
    return [frames, control](int deviceNumber) -> std::unique_ptr<FrameSource> {
        control->lastDeviceNumber = deviceNumber;
        ++control->sourcesMade;
        return std::make_unique<ControlledSource>(frames, control);
    };
}

QImage solidFrame(const QColor& colour, const QSize& size)
{
    QImage frame(size, QImage::Format_RGB888);
    frame.fill(colour);
    return frame;
}
