#pragma once
#include "pipeline/DecodePipeline.h"
#include "pipeline/DecodeQueue.h"
#include "pipeline/PipelineCore.h"

#include <functional>

namespace kepo {

// The threads that decode the queue's jobs: a header read to tell a job's
// memory, or a decode (a preview, a full image, other image work) of a file
// read into memory (or read as it goes), posted to the job's mailbox. Every
// call is made with the core's lock held.
class DecodeWorkers
{
public:
    // `roomFreed` is called (the lock held) once a decode is done: the
    // files read ahead may have room again.
    DecodeWorkers(PipelineCore &core, DecodeQueue &queue, DecodePipeline::Stats &stats, int threads,
                  std::function<void()> roomFreed)
        : m_core(core), m_queue(queue), m_stats(stats), m_threads(threads), m_roomFreed(std::move(roomFreed))
    {}

    // Makes the workers not made yet. A refused thread (a process or cgroup
    // limit) leaves fewer; with none at all the next call tries again.
    void start();
    // Stops running decodes ranked after the most wanted jobs, as far as needed.
    void make_way() { m_queue.make_way(m_made); }

    const int &threads() const { return m_threads; } // wanted
    const int &made() const { return m_made; }       // running
    // Average time of a preview decode lately, 0 until one has run.
    double preview_ms() const { return m_previewMs; }

private:
    void work();

    PipelineCore &m_core;
    DecodeQueue &m_queue;
    DecodePipeline::Stats &m_stats;
    int m_threads;
    int m_made = 0;
    double m_previewMs = 0.0;
    std::function<void()> m_roomFreed;
};

} // namespace kepo
