// Running a plan: one worker's buffers, oneDNN stream and scratchpad, all made once and reused.
#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdint>

#include "graph/ops.hpp"

namespace tamrix::graph {

// All that a run writes to sits here, behind a pointer held by Runner, so moving a Runner leaves
// the buffers at their addresses and `pointers` stays valid.
struct Runner::State {
  dnnl::stream stream;
  // Left uninitialised: every value is written before it is read, and the first run touches
  // the pages anyway.
  std::vector<std::unique_ptr<float[]>> slots;
  std::unique_ptr<std::byte[]> scratchpad;
  std::size_t scratchpad_bytes = 0;                // usable bytes, past the alignment
  std::vector<float*> pointers;                    // per value, refreshed for each run's inputs
  std::shared_ptr<const PrimitiveSet> primitives;  // made for this runner's thread count
  // Per step, the seconds and runs timed since timing was turned on (empty: not timing).
  std::vector<double> step_seconds, step_cpu_seconds;
  // Raised at the end of a run that got through its steps; the seconds above are sums over runs,
  // not means.
  int timed_runs = 0;
};

// Makes the slots and scratchpad up front, so run() only fills them in. A thread count below 1
// becomes 1. Holding `plan_` keeps the constants alive that `pointers` refers to.
Runner::Runner(std::shared_ptr<const Plan> plan, int threads)
    : plan_(std::move(plan)), state_(std::make_unique<State>()), threads_(std::max(1, threads)) {
  const Plan::Impl& p = plan_->impl();
  state_->stream = dnnl::stream(p.engine);
  state_->primitives = p.primitives_for(threads_);
  // A slot of size 0 still gets one float, so each slot pointer has storage behind it.
  for (auto size : p.slot_sizes) state_->slots.emplace_back(new float[std::max<std::size_t>(size, 1)]);
  // Steps run one after another and share this one buffer, so it needs the larger of the two
  // sizes, not their sum.
  state_->scratchpad_bytes = std::max(p.scratchpad_bytes, state_->primitives->scratchpad_bytes);
  // The 64 extra bytes leave room for run() to move the start up to a multiple of 64 without
  // eating into the usable size.
  state_->scratchpad.reset(new std::byte[state_->scratchpad_bytes + 64]);
  state_->pointers.assign(p.values.size(), nullptr);
  // A value with neither a slot nor a constant stays null here; run() fills in those that are the
  // graph's inputs.
  for (std::size_t k = 0; k < p.values.size(); ++k) {
    const auto& v = p.values[k];
    if (v.slot >= 0) {
      state_->pointers[k] = state_->slots[static_cast<std::size_t>(v.slot)].get();
    } else if (v.constant) {
      // Constants are only read; the kernels take every input through const pointers.
      const float* data = v.constant->dtype == DType::f32 ? v.constant->f.data() : v.constant_f32.data();
      state_->pointers[k] = const_cast<float*>(data);
    }
  }
}

// The new primitives and any larger scratchpad are obtained before the runner switches over, so an
// exception on the way leaves the old primitives and thread count in place.
void Runner::set_threads(int threads) {
  threads = std::max(1, threads);
  if (threads == threads_) return;
  const Plan::Impl& p = plan_->impl();
  std::shared_ptr<const PrimitiveSet> set = p.primitives_for(threads);
  const std::size_t needs = std::max(p.scratchpad_bytes, set->scratchpad_bytes);
  // The scratchpad grows but does not shrink. Its old contents are dropped, and run() works out
  // the aligned start afresh on each call.
  if (needs > state_->scratchpad_bytes) {
    state_->scratchpad.reset(new std::byte[needs + 64]);
    state_->scratchpad_bytes = needs;
  }
  state_->primitives = std::move(set);
  threads_ = threads;
}

// Counts slots at their planned sizes plus the usable scratchpad; the alignment bytes and the
// shared primitives are left out.
std::size_t Runner::state_bytes() const {
  const Plan::Impl& p = plan_->impl();
  std::size_t bytes = state_->scratchpad_bytes;
  for (auto size : p.slot_sizes) bytes += size * sizeof(float);
  return bytes;
}

// Turning timing off empties both vectors, which is how run() and step_times() tell that it is
// off. Turning it on again starts the sums from zero.
void Runner::time_steps(bool on) {
  state_->step_seconds.assign(on ? plan_->impl().steps.size() : 0, 0.0);
  state_->step_cpu_seconds.assign(state_->step_seconds.size(), 0.0);
  state_->timed_runs = 0;
}

std::vector<StepTime> Runner::step_times() const {
  const Plan::Impl& p = plan_->impl();
  std::vector<StepTime> times;
  if (state_->step_seconds.empty()) return times;
  for (std::size_t k = 0; k < p.steps.size(); ++k) {
    const Step& s = p.steps[k];
    StepTime t;
    t.kind = s.kind;
    t.label = s.label;
    // `made` is indexed by step, in parallel with the plan's steps, and is read just for those
    // that run as a primitive.
    if (s.primitive) t.implementation = state_->primitives->made[k].implementation;
    if (!s.outputs.empty()) t.shape = to_string(p.values[static_cast<std::size_t>(s.outputs[0])].shape);
    t.seconds = state_->step_seconds[k];
    t.cpu_seconds = state_->step_cpu_seconds[k];
    t.runs = state_->timed_runs;
    times.push_back(std::move(t));
  }
  return times;
}

// Defaulted here, where State is complete: destroying or replacing the pointer to it needs the
// full type.
Runner::Runner(Runner&&) noexcept = default;
Runner& Runner::operator=(Runner&&) noexcept = default;
Runner::~Runner() = default;

namespace {

// Wraps the existing buffers in oneDNN memory objects without copying them and submits the
// primitive to the stream; run() waits for the stream once, after the last step.
void run_primitive(const Step& s, const StepKernels& kernels, const MadePrimitive& made,
                   const std::vector<float>& own_weights, const Plan::Impl& p, dnnl::stream& stream,
                   std::byte* scratch, const std::vector<float*>& pointers) {
  using dnnl::memory;
  std::unordered_map<int, memory> args;
  float* x = pointers[static_cast<std::size_t>(s.inputs[0])];
  float* y = pointers[static_cast<std::size_t>(s.outputs[0])];
  args.emplace(DNNL_ARG_SRC, memory(s.src_md, p.engine, x));
  args.emplace(DNNL_ARG_DST, memory(s.dst_md, p.engine, y));
  kernels.primitive_args({s, made, own_weights, p, pointers, y}, args);
  // `post.input` is a position in the step's inputs, not a value id: with inputs {4, 7, 9},
  // position 2 reads pointers[9]. A negative position means the operand is the constant stored
  // with the step.
  for (const auto& post : s.post_inputs) {
    float* data = post.input >= 0
                      ? pointers[static_cast<std::size_t>(s.inputs[static_cast<std::size_t>(post.input)])]
                      : const_cast<float*>(post.constant.data());
    args.emplace(DNNL_ARG_ATTR_MULTIPLE_POST_OP(post.index) | DNNL_ARG_SRC_1,
                 memory(post.md, p.engine, data));
  }
  if (made.scratch_md.get_size() > 0)
    args.emplace(DNNL_ARG_SCRATCHPAD, memory(made.scratch_md, p.engine, scratch));
  made.primitive->execute(stream, args);
}

}  // namespace

// The returned spans are views, not copies: an output in a slot is overwritten by a later run.
// Slots, scratchpad and pointers are shared by all runs of a runner, so it can serve one run at a
// time.
std::expected<std::vector<std::span<const float>>, std::string> Runner::run(
    std::span<const std::span<const float>> inputs) {
  const Plan::Impl& p = plan_->impl();
  if (inputs.size() != p.input_values.size())
    return std::unexpected(
        cat("the model takes ", p.input_values.size(), " inputs, ", inputs.size(), " given"));
  // A mismatch in a later input leaves earlier pointers already replaced; that does no harm, since
  // each run sets them all again before its first step.
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    auto expected = static_cast<std::size_t>(p.input_shapes[k].elements());
    if (inputs[k].size() != expected)
      return std::unexpected(cat("input ", p.input_names[k], ": ", inputs[k].size(), " values, ", expected,
                                 " expected for ", to_string(p.input_shapes[k])));
    state_->pointers[static_cast<std::size_t>(p.input_values[k])] = const_cast<float*>(inputs[k].data());
  }
  auto address = reinterpret_cast<std::uintptr_t>(state_->scratchpad.get());
  // An address 16 past a multiple of 64 moves up by 48; for one already aligned, the outer
  // remainder turns 64 into 0.
  auto* scratch = state_->scratchpad.get() + ((64 - address % 64) % 64);
  const auto& pointers = state_->pointers;
  OmpThreads thread_count(threads_);
  try {
    KernelArgs<float> args;
    args.scratch = scratch;
    args.scratch_bytes = state_->scratchpad_bytes;
    args.engine = &p.engine;
    const PrimitiveSet& set = *state_->primitives;
    const OpTable& table = op_table();
    const bool timing = !state_->step_seconds.empty();
    // CPU time of the whole process, summed over its threads: four busy threads add about four
    // seconds per second of wall time.
    const auto cpu_now = [] {
      timespec t{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    auto started = std::chrono::steady_clock::now();
    double cpu_started = timing ? cpu_now() : 0;
    // The seconds of step k, when timing, from the end of the step before.
    const auto clock_step = [&](std::size_t k) {
      if (!timing) return;
      auto now = std::chrono::steady_clock::now();
      double cpu = cpu_now();
      state_->step_seconds[k] += std::chrono::duration<double>(now - started).count();
      state_->step_cpu_seconds[k] += cpu - cpu_started;
      started = now;
      cpu_started = cpu;
    };
    for (std::size_t k = 0; k < p.steps.size(); ++k) {
      const Step& s = p.steps[k];
      // Passed over before the clock is read, so the recorded time of such a step stays 0.
      if ((s.op == Op::reshape || s.op == Op::identity) && s.flag) continue;  // shares its input's buffer
      const StepKernels& kernels = table.kernels(s.op);
      if (s.primitive) {
        run_primitive(s, kernels, set.made[k], set.weights[k], p, state_->stream, scratch, pointers);
        clock_step(k);
        continue;
      }
      args.in.clear();
      args.in_shapes.clear();
      args.out.clear();
      args.out_shapes.clear();
      for (int id : s.inputs) {
        // A negative id is an input not given; its null entry keeps the later inputs at their
        // positions.
        args.in.push_back(id < 0 ? nullptr : pointers[static_cast<std::size_t>(id)]);
        args.in_shapes.push_back(id < 0 ? nullptr : &p.values[static_cast<std::size_t>(id)].shape);
      }
      for (int id : s.outputs) {
        args.out.push_back(pointers[static_cast<std::size_t>(id)]);
        args.out_shapes.push_back(&p.values[static_cast<std::size_t>(id)].shape);
      }
      // The fast kernel where there is one and it takes the step, else the reference loop.
      if (!(kernels.fast && kernels.fast(s, args))) kernels.reference_f32(s, args);
      clock_step(k);
    }
    // Submitted primitives must have finished before the output buffers are handed out.
    state_->stream.wait();
    if (timing) ++state_->timed_runs;
  } catch (const std::exception& e) {
    return std::unexpected(cat("run failed: ", e.what()));
  }
  std::vector<std::span<const float>> outputs;
  for (int id : p.output_values) {
    const auto& v = p.values[static_cast<std::size_t>(id)];
    outputs.emplace_back(pointers[static_cast<std::size_t>(id)],
                         static_cast<std::size_t>(v.shape.elements()));
  }
  return outputs;
}

}  // namespace tamrix::graph
