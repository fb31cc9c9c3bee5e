// What a disc root names: a disc folder, an image file or a block device.
#pragma once

enum class DiscKind { Folder, Image, Device };
