#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

namespace Fixtures {

// The process's private temporary folder on a small file system, for as long
// as the object lives: the volumes say the room left there is the capacity
// less what the files in the folder take now (so a file made or removed there
// changes it), and answer every other path as the system does. A small file
// system of its own cannot be mounted where the tests run; the runners only
// ask the volumes how much room there is.
class SmallTemporaryFolder {
public:
    explicit SmallTemporaryFolder(qint64 capacity);
    ~SmallTemporaryFolder();
    SmallTemporaryFolder(const SmallTemporaryFolder&) = delete;
    SmallTemporaryFolder& operator=(const SmallTemporaryFolder&) = delete;

    // Another capacity from now on (another program filled the disk, or freed it).
    void setCapacity(qint64 capacity) { m_capacity->store(capacity); }
    // The bytes the files in the private temporary folder take now.
    static qint64 bytesHeld();

private:
    std::shared_ptr<std::atomic<qint64>> m_capacity;
};

} // namespace Fixtures
