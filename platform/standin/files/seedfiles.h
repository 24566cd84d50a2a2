#pragma once
// The stand-in's sample files, made in memory.

#include <QByteArray>
#include <QList>
#include <QString>

namespace Standin {

struct SeedFile
{
    QString name;
    QByteArray content;
};

// A few small custom graphics: SVG drawings and PNG images.
QList<SeedFile> seedGraphics();
// A few ISO images of a few KiB (not bootable).
QList<SeedFile> seedIsoImages();
// The text of the client package for `system`.
QByteArray seedClientPackage(const char* system);

// An RGB PNG of `width` x `height` pixels of one colour (0xRRGGBB) with a frame of
// another; valid for any image reader.
QByteArray makePng(int width, int height, quint32 fill, quint32 frame);
// A PNG of `width` x `height` RGB pixels, `rgb` holding their 3 bytes row after row.
QByteArray encodeRgbPng(int width, int height, const QByteArray& rgb);

} // namespace Standin
