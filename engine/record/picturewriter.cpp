// SPDX-License-Identifier: GPL-2.0-or-later
#include "picturewriter.h"

#include "savefilesystem.h"
#include "savefolder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

const QString pngSuffix = QStringLiteral("png");

struct Job
{
    QImage picture;
    QString folder;
    QString baseName;
};

} // namespace

struct PictureWriter::Private
{
    explicit Private(SaveFileSystem& fileSystem)
        : fileSystem(fileSystem)
    { }

    SaveFileSystem& fileSystem;
    std::mutex mutex;
    std::condition_variable wakeWorker;
    std::condition_variable idle;
    std::condition_variable room;
    std::deque<Job> queue; // guarded by mutex
    bool busy = false; // guarded by mutex
    bool stopping = false; // guarded by mutex
    std::thread thread;
};

PictureWriter::PictureWriter(QObject* parent)
    : PictureWriter(SaveFileSystem::real(), parent)
{ }

PictureWriter::PictureWriter(SaveFileSystem& fileSystem, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(fileSystem))
{
    // Receivers in other threads get failed() queued.
    qRegisterMetaType<SaveError>();
    d->thread = std::thread([this] {
        std::unique_lock<std::mutex> lock(d->mutex);
        for (;;) {
            d->wakeWorker.wait(lock, [this] { return d->stopping || !d->queue.empty(); });
            if (d->queue.empty())
                return; // stopping, and everything queued is done
            Job job = std::move(d->queue.front());
            d->queue.pop_front();
            d->room.notify_all();
            d->busy = true;
            lock.unlock();
            writePicture(job.picture, job.folder, job.baseName);
            job = Job(); // the picture's memory goes before the next one is taken
            lock.lock();
            d->busy = false;
            if (d->queue.empty())
                d->idle.notify_all();
        }
    });
}

PictureWriter::~PictureWriter()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->wakeWorker.notify_one();
    d->thread.join();
}

void PictureWriter::save(const QImage& picture, const QString& folder, const QString& baseName)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (static_cast<int>(d->queue.size()) < maxQueued) {
            d->queue.push_back(Job { picture, folder, baseName });
            d->wakeWorker.notify_one();
            return;
        }
    }
    emit failed(pathInFolder(folder, baseName + QLatin1Char('.') + pngSuffix),
        SaveError(EAGAIN,
            QStringLiteral("Too many pictures are waiting to be saved; this one was dropped")));
}

void PictureWriter::waitForRoom()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->room.wait(lock, [this] { return static_cast<int>(d->queue.size()) < maxQueued; });
}

void PictureWriter::waitForIdle()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->idle.wait(lock, [this] { return d->queue.empty() && !d->busy; });
}

bool PictureWriter::encodePng(const QImage& picture, int level, QByteArray* bytes, QString* error)
{
    bytes->clear();
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Qt's PNG writer takes a quality from 0 (zlib level 9) to 100 (level 0)
    // and maps it as level = (100 - quality) * 9 / 91; this is the inverse.
    writer.setQuality(100 - (91 * level + 8) / 9);
    if (writer.write(picture))
        return true;
    *error = writer.errorString();
    return false;
}

void PictureWriter::writePicture(
    const QImage& picture, const QString& folder, const QString& baseName)
{
    const QString intended = pathInFolder(folder, baseName + QLatin1Char('.') + pngSuffix);
    auto fail = [&](const SaveError& error) { emit failed(intended, error); };

    if (const SaveError invalid = checkBaseName(baseName); invalid.failed())
        return fail(invalid);
    if (picture.isNull())
        return fail(SaveError(EINVAL, QStringLiteral("There is no picture to save")));
    QByteArray bytes;
    QString encodeError;
    if (!encodePng(picture, pngCompressionLevel, &bytes, &encodeError))
        return fail(
            SaveError(ENOMEM, QStringLiteral("The picture could not be encoded: ") + encodeError));

    SaveFileSystem& fileSystem = d->fileSystem;
    QString temporary;
    int descriptor = -1;
    // Hidden: a picture is complete within moments, and a picture cut short
    // is of no use, unlike a recording.
    if (const SaveError error
        = createTemporary(fileSystem, folder, QString(), pngSuffix, &temporary, &descriptor);
        error.failed())
        return fail(error);
    SaveError error = fileSystem.writeAll(descriptor, bytes.constData(), bytes.size());
    if (!error.failed())
        error = fileSystem.sync(descriptor);
    const SaveError closed = fileSystem.close(descriptor);
    if (!error.failed())
        error = closed;
    QString finalPath;
    if (!error.failed())
        error = moveToFreeName(fileSystem, temporary, folder, baseName, pngSuffix, &finalPath);
    if (error.failed()) {
        fileSystem.remove(temporary);
        return fail(error);
    }
    // The data is safe already; a folder that cannot be synced only risks the
    // name after a power cut, which is no reason to call the save failed.
    fileSystem.syncFolder(folder.isEmpty() ? QStringLiteral(".") : folder);
    emit saved(finalPath);
}
