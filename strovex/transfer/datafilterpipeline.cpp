/*
 * Runs an ordered list of filters over a byte chunk or a file, in the caller's thread or through
 * std::async, and builds the pipeline for a list of filter kinds. The asynchronous forms wrap the
 * synchronous ones and keep the future in m_job, from which data() or dataFile() takes the result
 * or the exception. The cancel flag is shared between the owner's thread and a run, which reads it
 * before each filter. A run holds a pointer to its pipeline, so moving, resetting and destroying
 * wait for the job before they touch the filters.
 */
#include "strovex/transfer/datafilterpipeline.h"

#include "strovex/transfer/chunkcodec.h"

#include <QFile>
#include <QStringList>

#include <zlib.h>

namespace Strovex {

// --- DataFilter

DataFilter::~DataFilter() = default;

QByteArray DataFilter::filter(QByteArray&&) const { throw std::logic_error("filter does not transform bytes"); }

PipelineFile DataFilter::filter(PipelineFile&&) const { throw std::logic_error("filter does not transform files"); }

QByteArray DataFilter::unfilter(QByteArray&&) const { throw std::logic_error("filter is not reversible"); }

void DataFilter::cancel() {}
void DataFilter::reset() {}
bool DataFilter::reversible() const { return false; }
bool DataFilter::cancelable() const { return false; }
bool DataFilter::memCompatible() const { return false; }
bool DataFilter::diskCompatible() const { return false; }

// --- CompressDataFilter

CompressDataFilter::CompressDataFilter(qint64 maxRestoredSize)
    : m_maxRestoredSize(maxRestoredSize)
{}

QByteArray CompressDataFilter::filter(QByteArray&& data) const
{
    return ChunkCodec::compress(data.constData(), data.size());
}

QByteArray CompressDataFilter::unfilter(QByteArray&& data) const
{
    return ChunkCodec::uncompress(data, m_maxRestoredSize);
}

bool CompressDataFilter::reversible() const { return true; }
bool CompressDataFilter::memCompatible() const { return true; }

// The 4 bytes are the length prefix. With zlib's classic formula, 1048000 bytes give 1048000 + 255
// + 63 + 13 = 1048331 from compressBound, so 1048335 here.
qint64 CompressDataFilter::filteredBound(qint64 n)
{
    return 4 + static_cast<qint64>(compressBound(static_cast<uLong>(n)));
}

// --- FunctionFilter

FunctionFilter::FunctionFilter(std::function<PipelineFile(PipelineFile)> function)
    : m_function(std::move(function))
{}

PipelineFile FunctionFilter::filter(PipelineFile&& file) const { return m_function(std::move(file)); }

bool FunctionFilter::diskCompatible() const { return true; }

// --- DataFilterPipeline

DataFilterPipeline::DataFilterPipeline()
    : QObject(nullptr)
{}

// Only the pipeline's own state moves: QObject parent and signal connections stay with the other
// object, so listeners must connect to the new one.
DataFilterPipeline::DataFilterPipeline(DataFilterPipeline&& other)
    : QObject(nullptr)
{
    // A running task works on the other object; let it end before its filters move.
    other.waitForJob();
    m_filters = std::move(other.m_filters);
    m_job = std::move(other.m_job);
    // The cancel flag travels too: a pipeline moved after cancel() still needs reset() before its
    // filters run again.
    m_cancel.store(other.m_cancel.load());
    m_memoryMode = other.m_memoryMode;
}

DataFilterPipeline& DataFilterPipeline::operator=(DataFilterPipeline&& other)
{
    if (this == &other) {
        return *this;
    }
    // The old run reads this object's filter list, so it has to end before the list is cleared
    // below.
    cancel();
    m_job = std::future<QByteArray>();
    m_filters.clear();
    other.waitForJob();
    m_filters = std::move(other.m_filters);
    m_job = std::move(other.m_job);
    m_cancel.store(other.m_cancel.load());
    m_memoryMode = other.m_memoryMode;
    return *this;
}

DataFilterPipeline::~DataFilterPipeline()
{
    cancel();
    m_job = std::future<QByteArray>();
}

void DataFilterPipeline::addFilter(std::unique_ptr<DataFilter> filter) { m_filters.push_back(std::move(filter)); }

bool DataFilterPipeline::isEmpty() const { return m_filters.empty(); }

bool DataFilterPipeline::hasStarted() const
{
    // Stays true after the run has ended, until data() or dataFile() takes the result or the job
    // is dropped; it does not tell whether a run still works.
    return std::visit([](const auto& f) { return f.valid(); }, m_job);
}

bool DataFilterPipeline::reversible() const
{
    // An empty pipeline passes this check and the two below, as it hands its input through
    // unchanged.
    for (const auto& f : m_filters) {
        if (!f->reversible()) {
            return false;
        }
    }
    return true;
}

bool DataFilterPipeline::isInMemoryCompatible() const
{
    for (const auto& f : m_filters) {
        if (!f->memCompatible()) {
            return false;
        }
    }
    return true;
}

bool DataFilterPipeline::isOnDiskCompatible() const
{
    for (const auto& f : m_filters) {
        if (!f->diskCompatible()) {
            return false;
        }
    }
    return true;
}

QByteArray DataFilterPipeline::filterSync(QByteArray&& data)
{
    QByteArray current = std::move(data);
    try {
        for (const auto& f : m_filters) {
            if (m_cancel.load()) {
                throw DataFilterCancelled();
            }
            current = f->filter(std::move(current));
        }
    } catch (...) {
        // Failure is signalled too, so a listener is not left waiting. In an asynchronous run the
        // future is not ready yet at this point: data() called from another thread blocks until
        // the run returns, then rethrows the exception.
        Q_EMIT dataReady();
        throw;
    }
    Q_EMIT dataReady();
    return current;
}

QByteArray DataFilterPipeline::unfilterSync(QByteArray&& data)
{
    QByteArray current = std::move(data);
    // The layer applied last comes off first: filtered by A then B, the data passes B's unfilter,
    // then A's. Unlike the forward run, this one emits no dataReady().
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
        if (m_cancel.load()) {
            throw DataFilterCancelled();
        }
        current = (*it)->unfilter(std::move(current));
    }
    return current;
}

PipelineFile DataFilterPipeline::filterSync(PipelineFile&& file)
{
    const QString input = file.path;
    PipelineFile current = std::move(file);
    QStringList produced;
    // Intermediate results go; the input belongs to the caller.
    const auto removeProduced = [&](int count) {
        // For input a with results b and c, the final call has count 1 and removes b. A filter
        // working in place repeats a path, hence the comparisons with the current result and the
        // input. With no filters the count is -1 and the loop does nothing.
        for (int i = 0; i < count; ++i) {
            if (produced.at(i) != current.path && produced.at(i) != input) {
                QFile::remove(produced.at(i));
            }
        }
    };
    for (const auto& f : m_filters) {
        if (m_cancel.load()) {
            // Pointing current back at the input lifts the protection of the latest result, so
            // every produced file is removed.
            current.path = input;
            removeProduced(produced.size());
            Q_EMIT dataReady();
            throw DataFilterCancelled();
        }
        current = f->filter(std::move(current));
        produced.append(current.path);
    }
    // The last result is the run's output.
    removeProduced(produced.size() - 1);
    Q_EMIT dataReady();
    return current;
}

void DataFilterPipeline::filter(QByteArray&& data)
{
    auto job = std::async(std::launch::async,
                          [this, d = std::move(data)]() mutable { return filterSync(std::move(d)); });
    // Replacing a future from std::async blocks until its run has ended, so this line can wait on
    // an earlier job.
    m_job = std::move(job);
    m_memoryMode = true;
}

void DataFilterPipeline::unfilter(QByteArray&& data)
{
    auto job = std::async(std::launch::async,
                          [this, d = std::move(data)]() mutable { return unfilterSync(std::move(d)); });
    m_job = std::move(job);
    m_memoryMode = true;
}

void DataFilterPipeline::filter(PipelineFile&& file)
{
    auto job = std::async(std::launch::async,
                          [this, f = std::move(file)]() mutable { return filterSync(std::move(f)); });
    m_job = std::move(job);
    m_memoryMode = false;
}

QByteArray DataFilterPipeline::data()
{
    auto& job = std::get<std::future<QByteArray>>(m_job);
    // Calling get() on a future without state is undefined in the standard, hence the explicit
    // check. get() empties the future, so a second call ends here.
    if (!job.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    return job.get();
}

PipelineFile DataFilterPipeline::dataFile()
{
    auto& job = std::get<std::future<PipelineFile>>(m_job);
    if (!job.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    return job.get();
}

void DataFilterPipeline::waitForJob()
{
    // wait() leaves the result or exception stored, so the job can still be moved or read
    // afterwards.
    std::visit(
        [](auto& f) {
            if (f.valid()) {
                f.wait();
            }
        },
        m_job);
}

void DataFilterPipeline::cancel()
{
    // The flag goes up before the filters are told, so a run whose current filter returns early
    // stops before the next one. The filters' cancel() is called from this thread while a run may
    // be inside them; an override must allow for that.
    m_cancel.exchange(true);
    for (const auto& f : m_filters) {
        f->cancel();
    }
    waitForJob();
}

void DataFilterPipeline::reset()
{
    cancel();
    m_job = std::future<QByteArray>();
    // Lowered only after cancel() has waited: earlier, a run still working could miss the flag and
    // carry on.
    m_cancel.exchange(false);
    m_memoryMode = true;
    for (const auto& f : m_filters) {
        f->reset();
    }
}

DataFilterPipeline createDataTransferFilterPipeline(QVector<TransferDataFilterType> types)
{
    DataFilterPipeline pipeline;
    // Each layer restores what the layer applied before it produced: the first one a
    // chunk, every further one the compressed form of the layer below.
    qint64 restoredBound = maxTransferChunkSize;
    for (TransferDataFilterType type : types) {
        if (static_cast<int>(type) == 1) {
            pipeline.addFilter(std::make_unique<CompressDataFilter>(restoredBound));
            // For two compression entries the limits are 1048000 and then filteredBound(1048000),
            // since the second layer restores the first one's output, which can be larger than the
            // chunk.
            restoredBound = CompressDataFilter::filteredBound(restoredBound);
        }
    }
    return pipeline;
}

} // namespace Strovex

#include "moc_datafilterpipeline.cpp"
