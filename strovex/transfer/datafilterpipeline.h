#pragma once
// Data filters of a file transfer and the pipeline that chains them.
//
// Both ends of a transfer build the same pipeline from the filter kinds agreed over the
// wire: the sender filters every chunk, the receiver unfilters it (filters in reverse
// order). A pipeline also runs over whole files, synchronously or on a thread of its own.

#include "strovex/strovex_export.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace Strovex {

// Slice enumeration of the filter kinds (value 1: compression); the full definition
// comes with the generated file-transfer header.
enum class TransferDataFilterType : unsigned char;

// Largest chunk of a transfer before filtering. It keeps a chunk and its reply header
// under Ice's default 1 MiB message limit, compressed or not.
constexpr int maxTransferChunkSize = 1048000;

// Raised by a filter whose input cannot be restored (corrupt or oversized data).
class STROVEX_EXPORT DataFilterError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raised by a run of a pipeline that was cancelled: its data is not what its filters
// would have made.
class DataFilterCancelled : public DataFilterError
{
public:
    DataFilterCancelled()
        : DataFilterError("the filter pipeline was cancelled")
    {}
};

// A file handed from filter to filter, named by its path. Nothing feeds the file forms
// of the pipeline yet; the servant's preparation step is their one user.
struct PipelineFile
{
    QString path;
};

// Abstract filter. A filter offers a transform by overriding it and answering true to
// the matching capability; the pipeline's owner checks the capabilities before it picks
// a form. The base transforms raise std::logic_error.
class STROVEX_EXPORT DataFilter
{
public:
    virtual ~DataFilter();
    virtual QByteArray filter(QByteArray&& data) const;
    virtual PipelineFile filter(PipelineFile&& file) const;
    virtual QByteArray unfilter(QByteArray&& data) const;
    virtual void cancel();
    virtual void reset();
    virtual bool reversible() const;
    virtual bool cancelable() const;
    virtual bool memCompatible() const;
    virtual bool diskCompatible() const;
};

// zlib compression in Qt's qCompress format: the uncompressed length as a 4-byte
// big-endian integer, then a zlib stream (ChunkCodec: data that does not shrink travels
// in stored blocks, the rest at zlib's fastest level). unfilter refuses a declared length above
// maxRestoredSize before it inflates anything, and refuses any stream that does not
// restore exactly the declared bytes; empty input restores to empty output.
class STROVEX_EXPORT CompressDataFilter : public DataFilter
{
public:
    explicit CompressDataFilter(qint64 maxRestoredSize = maxTransferChunkSize);

    QByteArray filter(QByteArray&& data) const override;
    using DataFilter::filter;
    QByteArray unfilter(QByteArray&& data) const override;
    bool reversible() const override;
    bool memCompatible() const override;

    qint64 maxRestoredSize() const { return m_maxRestoredSize; }

    // Largest output of filter() for an input of n bytes.
    static qint64 filteredBound(qint64 n);

private:
    qint64 m_maxRestoredSize;
};

// Runs a callable over a file. An empty callable raises std::bad_function_call. Nothing
// builds one yet.
class STROVEX_EXPORT FunctionFilter : public DataFilter
{
public:
    explicit FunctionFilter(std::function<PipelineFile(PipelineFile)> function);

    PipelineFile filter(PipelineFile&& file) const override;
    using DataFilter::filter;
    bool diskCompatible() const override;

private:
    std::function<PipelineFile(PipelineFile)> m_function;
};

// A chain of filters in application order.
//
// Thread: the owner's thread touches the filter list and the job; an asynchronous run
// reads the filters and the cancel flag from its own thread. dataReady() of an
// asynchronous forward run is emitted from that thread. The cancel flag, once set by
// cancel(), makes every run throw DataFilterCancelled until reset(): half-filtered
// or unfiltered data never passes for a result.
class STROVEX_EXPORT DataFilterPipeline : public QObject
{
    Q_OBJECT

public:
    DataFilterPipeline();
    // Moving waits for the other pipeline's running job to end (its result moves along).
    DataFilterPipeline(DataFilterPipeline&& other);
    DataFilterPipeline& operator=(DataFilterPipeline&& other);
    DataFilterPipeline(const DataFilterPipeline&) = delete;
    DataFilterPipeline& operator=(const DataFilterPipeline&) = delete;
    // Cancels and waits for a running job.
    ~DataFilterPipeline() override;

    // Appends a filter; not while a run works.
    void addFilter(std::unique_ptr<DataFilter> filter);
    int filterCount() const { return static_cast<int>(m_filters.size()); }
    const DataFilter* filterAt(int i) const { return m_filters.at(static_cast<size_t>(i)).get(); }

    bool isEmpty() const;
    bool hasStarted() const;
    bool reversible() const;
    bool isInMemoryCompatible() const;
    bool isOnDiskCompatible() const;

    QByteArray filterSync(QByteArray&& data);
    QByteArray unfilterSync(QByteArray&& data);
    PipelineFile filterSync(PipelineFile&& file);

    // Start the matching synchronous run on a new thread and return at once; the
    // previous job is released first (which waits for it if it still runs).
    void filter(QByteArray&& data);
    void unfilter(QByteArray&& data);
    void filter(PipelineFile&& file);

    // Wait for the job, empty it and return its value (or raise its exception).
    // std::bad_variant_access for the wrong kind of job, std::future_error without one.
    QByteArray data();
    PipelineFile dataFile();

    void cancel();
    void reset();

Q_SIGNALS:
    void dataReady();

private:
    void waitForJob();

    using Job = std::variant<std::future<QByteArray>, std::future<PipelineFile>>;

    std::vector<std::unique_ptr<DataFilter>> m_filters;
    Job m_job;
    std::atomic<bool> m_cancel{false};
    bool m_memoryMode = true;
};

// The pipeline for a filter list received over the wire; unknown kinds are skipped.
// Each compression layer accepts as restored size what the layer below can produce.
STROVEX_EXPORT DataFilterPipeline createDataTransferFilterPipeline(QVector<TransferDataFilterType> types);

} // namespace Strovex
