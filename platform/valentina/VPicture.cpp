#include "platform/framework/Graphics.h"
#include "platform/valentina/Valentina.h"

#include <QByteArray>
#include <QImage>

Ref<Picture> VPicture::ReadPicture() const {
    return Decode(ReadData());
}

Ref<Picture> VPicture::Decode(const String& bytes) {
    if (bytes.empty())
        return nullptr;
    // Qt recognises the image format by its content, whatever the field's history.
    QImage image;
    if (!image.loadFromData(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))))
        return nullptr;
    return std::make_shared<Picture>(image);
}
