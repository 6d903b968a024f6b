// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "savefilesystem.h"

#include <QObject>
#include <QString>
#include <memory>

class QByteArray;
class QImage;

/**
 * Saves pictures as PNG files on a thread of its own, so that neither the
 * capture loop nor the window waits for the encoder or the disk.
 *
 * Each picture is encoded in memory, written under a hidden temporary name in
 * the target folder, synced and only then renamed to "<baseName>.png", or to
 * "<baseName>-1.png", "-2", ... when that name is taken: an existing file or
 * symlink is never replaced or followed. A failed save leaves no file behind,
 * neither an empty or partial one under the final name nor the temporary.
 *
 * saved() and failed() are emitted from the writer's own thread (failed() for a
 * dropped picture from the thread that called save()); connect them with a
 * receiver object to have them delivered in the receiver's thread.
 */
class PictureWriter : public QObject
{
    Q_OBJECT
public:
    /** Pictures that may wait while one is being written; more are dropped. */
    static constexpr int maxQueued = 8;
    /**
     * zlib level of the PNG encoder. On a 1280x720 camera frame (bench_writers)
     * level 1 takes a fifth of the time of the default level 6 for a file 17%
     * larger (47 ms and 1016 KiB against 215 ms and 871 KiB); level 0 is faster
     * still but writes three times the bytes.
     */
    static constexpr int pngCompressionLevel = 1;

    explicit PictureWriter(QObject* parent = nullptr);
    /** Writes through @p fileSystem, which must outlive the writer. */
    explicit PictureWriter(SaveFileSystem& fileSystem, QObject* parent = nullptr);
    /** Saves every picture still queued, then ends the thread. */
    ~PictureWriter() override;

    /**
     * Queues @p picture to be saved as "<baseName>.png" in @p folder and
     * returns at once. A null picture, a base name that is not a plain file
     * name, or a full queue is reported through failed().
     */
    void save(const QImage& picture, const QString& folder, const QString& baseName);

    /**
     * Returns once save() would queue a picture rather than drop it: for a
     * caller that can wait (a file read as fast as it goes) instead of
     * losing pictures to a slower disk.
     */
    void waitForRoom();

    /** Returns once every picture queued so far is saved or has failed and its signal was emitted.
     */
    void waitForIdle();

    /** PNG bytes of @p picture at @p level (0 to 9), as save() encodes them; false if encoding
     * failed. */
    static bool encodePng(const QImage& picture, int level, QByteArray* bytes, QString* error);

signals:
    void saved(const QString& finalPath);
    /**
     * @p path is the name the picture would have had, @p error why it was not
     * saved, such as ENOSPC "No space left on device".
     */
    void failed(const QString& path, const SaveError& error);

private:
    void writePicture(const QImage& picture, const QString& folder, const QString& baseName);

    struct Private;
    std::unique_ptr<Private> d;
};
