// The graph runner against the committed test models: reference outputs made by the network's
// own framework, shared plans on several threads, weights beside the model, and every refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "graph/graph.hpp"

namespace tamrix::graph {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The folder of the committed files comes from a macro, which the build must define as something a
// path can be made from.
const fs::path kModels = TAMRIX_TEST_MODELS;

// Takes the file as raw floats in the machine's own byte order. A missing file gives an empty
// vector, which shows up later as a size mismatch, and bytes after the last whole float are
// dropped: 10 bytes give 2 values.
std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses round the first iterator keep this line from being parsed as a function
  // declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// A file that cannot be opened gives an empty string and no error, so a caller that must tell the
// two apart has to check first.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The test's own reader of the weights beside a model: the whole file read, the range cut from it.
WeightsReader weights_in(const fs::path& folder) {
  // The folder is captured by value, so the reader stays usable after weights_in has returned and
  // the caller's path is gone.
  return [folder](const fs::path& location, std::int64_t offset,
                  std::int64_t length) -> std::expected<std::string, std::string> {
    const fs::path path = folder / location;
    // Checked before reading because read_all turns a missing file into an empty string, which
    // would be reported as too short or, with offset 0 and a negative length, accepted as no
    // bytes.
    if (!fs::is_regular_file(path)) return std::unexpected("cannot open weights file " + path.string());
    const std::string all = read_all(path);
    const auto size = static_cast<std::int64_t>(all.size());
    // A negative length asks for everything from the offset to the end. With an offset past the
    // end it stays negative, as 100 - 120 = -20, and the next check refuses it.
    if (length < 0) length = size - offset;
    // Keeps substr from throwing on an offset past the end and from quietly returning fewer bytes
    // than asked: offset 80 and length 30 in a file of 100 bytes is refused.
    if (offset < 0 || length < 0 || offset + length > size)
      return std::unexpected("weights file " + path.string() + " is too short");
    return all.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  };
}

// The file's bytes are local to this function, so the returned Model must hold nothing that points
// into them. With with_folder false the decoder gets a default-made reader, as for a model that
// has no folder.
std::expected<Model, std::string> load(const fs::path& path, bool with_folder = true) {
  const std::string bytes = read_all(path);
  return decode_model(std::as_bytes(std::span(bytes)),
                      with_folder ? weights_in(path.parent_path()) : WeightsReader{});
}

// One line of cases.txt. The name is used both in the file names, as hybrid_<name>_mix.f32, and as
// the gtest parameter name, so it must be unique and hold only letters, digits and underscores.
struct Case {
  std::string name;
  std::int64_t length, bins, frames;
};

// A missing cases.txt gives an empty list, not an error; BothCasesAreCommitted turns that into a
// failure. The order of the lines matters too, since SharedPlan takes the first case.
std::vector<Case> reference_cases() {
  std::vector<Case> cases;
  std::ifstream in(kModels / "cases.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Case c;
    // Fields are split at whitespace and must stand in this order.
    fields >> c.name >> c.length >> c.bins >> c.frames;
    cases.push_back(c);
  }
  return cases;
}

// The shapes follow the order of the model's inputs, mix and then spec, because make_plan takes
// them by position.
std::vector<TensorShape> hybrid_shapes(const Case& c) {
  return {TensorShape{{1, 2, c.length}}, TensorShape{{1, 4, c.bins, c.frames}}};
}

class HybridReference : public ::testing::TestWithParam<Case> {};

// Plans the network for the shapes of one case, runs it on the stored inputs and compares each
// output value with the stored one.
TEST_P(HybridReference, MatchesTheFrameworkToOneInHundredThousand) {
  const Case& c = GetParam();
  auto model = load(kModels / "hybrid.onnx");
  ASSERT_TRUE(model) << model.error();
  EXPECT_THAT(model->input_names(), ::testing::ElementsAre("mix", "spec"));
  EXPECT_THAT(model->output_names(), ::testing::ElementsAre("spec_out", "time_out"));
  auto plan = make_plan(*model, hybrid_shapes(c));
  ASSERT_TRUE(plan) << plan.error();
  // Each output has its input's shape with an axis of 4 put in after the first. The outputs come
  // spec first, the other way round from the inputs.
  EXPECT_EQ((*plan)->output_shapes()[0], (TensorShape{{1, 4, 4, c.bins, c.frames}}));
  EXPECT_EQ((*plan)->output_shapes()[1], (TensorShape{{1, 4, 2, c.length}}));

  std::string prefix = "hybrid_" + c.name + "_";
  auto mix = read_floats(kModels / (prefix + "mix.f32"));
  auto spec = read_floats(kModels / (prefix + "spec.f32"));
  std::vector<std::vector<float>> want = {read_floats(kModels / (prefix + "spec_out.f32")),
                                          read_floats(kModels / (prefix + "time_out.f32"))};
  Runner runner(*plan);
  // The spans only view mix and spec, which must stay alive and unchanged through both runs.
  std::vector<std::span<const float>> inputs = {mix, spec};
  // The second run reuses every buffer of the first and must give the same values.
  for (int round = 0; round < 2; ++round) {
    auto out = runner.run(inputs);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      ASSERT_EQ((*out)[k].size(), want[k].size());
      double worst = 0;
      std::size_t where = 0;
      for (std::size_t i = 0; i < want[k].size(); ++i) {
        // The error is relative for reference values above 1 in size and absolute below. A
        // reference of 200 with 200.001 computed gives 0.001 / 200 = 5e-6 and passes; 0.001
        // against 0.00102 gives 2e-5 and fails, although both are tiny.
        double error =
            std::fabs(double((*out)[k][i]) - want[k][i]) / std::max(1.0, std::fabs(double(want[k][i])));
        if (!(error <= worst)) worst = error, where = i;
      }
      EXPECT_LE(worst, 1e-5) << "output " << k << " value " << where << ": " << (*out)[k][where] << " vs "
                             << want[k][where];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HybridReference, ::testing::ValuesIn(reference_cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// Without any cases the suite above would compare nothing, so the count is pinned here; a case
// added to cases.txt needs a new number.
TEST(HybridReference, BothCasesAreCommitted) { EXPECT_EQ(reference_cases().size(), 2u); }

// The separator network as torch exports it (tools/separator_models): stored position codes at
// opsets 17 and 14, and codes computed in the forward pass, which leaves Range, Sin, Cos, Tile and
// ScatterND on shapes for the planner to fold. Outputs within 1e-6 relative L2 of torch's.
class SeparatorForms : public ::testing::TestWithParam<std::string> {};

// The root of the summed squared differences over the summed squares of want. For want {3, 4} and
// got {3, 4.5} that is sqrt(0.25 / 25) = 0.1. The loop runs over want, so got must be at least as
// long.
double relative_l2(std::span<const float> got, const std::vector<float>& want) {
  double diff = 0, norm = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    double d = double(got[i]) - double(want[i]);
    diff += d * d;
    norm += double(want[i]) * double(want[i]);
  }
  // The floor avoids 0 / 0 for an all-zero reference: an exact match then gives 0, and a real
  // difference gives a huge number that fails the bound.
  return std::sqrt(diff / std::max(norm, 1e-300));
}

// The parameter picks one exported form, and the stem built from it leads to the model, its two
// inputs and its two reference outputs.
TEST_P(SeparatorForms, MatchTorchToOneInAMillion) {
  const std::string stem = "separator_small_" + GetParam();
  auto model = load(kModels / (stem + ".onnx"));
  ASSERT_TRUE(model) << model.error();
  // The shapes are tied to the sizes of the stored inputs: 1 * 2 * 3000 = 6000 floats of mix and 1
  // * 4 * 256 * 12 = 12288 of spec.
  auto plan = make_plan(*model, {TensorShape{{1, 2, 3000}}, TensorShape{{1, 4, 256, 12}}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)->output_shapes()[0], (TensorShape{{1, 4, 4, 256, 12}}));
  EXPECT_EQ((*plan)->output_shapes()[1], (TensorShape{{1, 4, 2, 3000}}));
  auto mix = read_floats(kModels / (stem + "_mix.f32"));
  auto spec = read_floats(kModels / (stem + "_spec.f32"));
  std::vector<std::vector<float>> want = {read_floats(kModels / (stem + "_spec_out.f32")),
                                          read_floats(kModels / (stem + "_time_out.f32"))};
  std::vector<std::span<const float>> inputs = {mix, spec};
  // One plan serves both thread counts; the count belongs to the Runner, not to the plan.
  for (int threads : {1, 3}) {
    Runner runner(*plan, threads);
    auto out = runner.run(inputs);
    ASSERT_TRUE(out) << out.error();
    for (std::size_t k = 0; k < 2; ++k) {
      ASSERT_EQ((*out)[k].size(), want[k].size());
      EXPECT_LE(relative_l2((*out)[k], want[k]), 1e-6) << "output " << k << " at " << threads << " threads";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, SeparatorForms, ::testing::Values("straight", "forward", "opset14"));

// One run state moved between thread counts runs as a new one made for each count would: the
// same bytes as a fresh run state at that count. Across counts the outputs agree to rounding
// only: oneDNN's gemm may split a sum over the threads it is given (it does on some AVX2
// machines), so other counts add the same terms in another order.
TEST(RunnerThreads, OneRunStateChangesItsThreadCountBetweenRuns) {
  const std::string stem = "separator_small_straight";
  auto model = load(kModels / (stem + ".onnx"));
  ASSERT_TRUE(model) << model.error();
  auto plan = make_plan(*model, {TensorShape{{1, 2, 3000}}, TensorShape{{1, 4, 256, 12}}});
  ASSERT_TRUE(plan) << plan.error();
  auto mix = read_floats(kModels / (stem + "_mix.f32"));
  auto spec = read_floats(kModels / (stem + "_spec.f32"));
  std::vector<std::span<const float>> inputs = {mix, spec};
  // The outputs are copied because the spans point into the runner's buffers, which its next run
  // writes over. ASSERT needs a function returning void, so a failed run is noted by EXPECT and
  // gives an empty list, which the size checks below catch.
  const auto outputs_of = [&](Runner& r) {
    std::vector<std::vector<float>> kept;
    auto out = r.run(inputs);
    EXPECT_TRUE(out) << out.error();
    if (out)
      for (auto o : *out) kept.emplace_back(o.begin(), o.end());
    return kept;
  };
  Runner fresh_one(*plan, 1);
  // The outputs on one thread are the baseline that the other counts are held against, within
  // rounding.
  const auto one = outputs_of(fresh_one);
  ASSERT_EQ(one.size(), 2u);
  Runner moved(*plan, 1);
  // The same runner stays at one, goes up, comes down twice and goes up again, so state left from
  // a larger or smaller count would show.
  for (int threads : {1, 4, 2, 1, 3}) {
    moved.set_threads(threads);
    EXPECT_EQ(moved.threads(), threads);
    Runner fresh(*plan, threads);
    const auto want = outputs_of(fresh);
    const auto got = outputs_of(moved);
    // Exact comparison, as both runners use the same count. EXPECT_TRUE keeps a failure from
    // printing whole vectors of floats.
    EXPECT_TRUE(got == want) << threads << " threads";
    ASSERT_EQ(got.size(), one.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_LE(relative_l2(got[k], one[k]), 1e-6) << "output " << k << " at " << threads << " threads";
  }
  moved.set_threads(0);  // below one runs on one
  EXPECT_EQ(moved.threads(), 1);
}

// Works out four results one after another on a single runner, then again on four threads that
// share only the plan and the read-only inputs, and expects exactly equal values.
TEST(SharedPlan, FourRunnersOnFourThreadsMatchOneRunner) {
  // The input files below are those of case a, so that case must be the first line of cases.txt
  // for the planned shapes to fit them.
  Case c = reference_cases().at(0);
  auto model = load(kModels / "hybrid.onnx");
  ASSERT_TRUE(model) << model.error();
  auto plan = make_plan(*model, hybrid_shapes(c));
  ASSERT_TRUE(plan) << plan.error();
  // Each thread gets its own input, so a buffer shared by mistake shows as a wrong result.
  std::vector<std::vector<float>> mixes, specs, alone;
  auto base_mix = read_floats(kModels / "hybrid_a_mix.f32");
  auto base_spec = read_floats(kModels / "hybrid_a_spec.f32");
  Runner single(*plan);
  for (int t = 0; t < 4; ++t) {
    mixes.push_back(base_mix);
    specs.push_back(base_spec);
    // Scales by 1, 1.25, 1.5 and 1.75, while the loop below shifts spec by 0, 0.1, 0.2 and 0.3;
    // thread 0 keeps the stored input.
    for (auto& v : mixes.back()) v *= 1.0f + 0.25f * float(t);
    for (auto& v : specs.back()) v -= 0.1f * float(t);
    std::vector<std::span<const float>> inputs = {mixes.back(), specs.back()};
    auto out = single.run(inputs);
    ASSERT_TRUE(out) << out.error();
    // Copied before the next run of single reuses its buffers. Both outputs go into one vector,
    // the first followed by the second, and the threads below build theirs in the same order.
    alone.emplace_back((*out)[0].begin(), (*out)[0].end());
    alone.back().insert(alone.back().end(), (*out)[1].begin(), (*out)[1].end());
  }
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed.
  std::vector<std::vector<float>> together(4);
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the vectors taken
    // by reference outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      Runner runner(*plan);
      std::vector<std::span<const float>> inputs = {mixes[t], specs[t]};
      for (int round = 0; round < 3; ++round) {
        auto out = runner.run(inputs);
        if (!out) {
          // The error is stored and checked on the main thread after the join, and the thread
          // stops at its first failed round.
          errors[t] = out.error();
          return;
        }
        // assign replaces the values of the round before, so the comparison sees the third round,
        // made with buffers already used twice.
        together[t].assign((*out)[0].begin(), (*out)[0].end());
        together[t].insert(together[t].end(), (*out)[1].begin(), (*out)[1].end());
      }
    });
  }
  // All threads must have finished before their results are read, and destroying a thread that was
  // not joined would end the program.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(errors[t], "");
    EXPECT_TRUE(together[t] == alone[t]) << "thread " << t;
  }
}

class TinyModels : public ::testing::Test {
 protected:
  // Gives rising values from -1, so a value copied to the wrong place differs from the one
  // expected: mix runs from -1 to about -0.01, spec from -1 to about 6.1.
  static std::vector<float> ramp(std::int64_t n, float step) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = float(k) * step - 1.0f;
    return v;
  }
  // Loads, plans and runs one committed model on the fixture's inputs; the runner is kept, so
  // the outputs stay valid until the next call.
  std::expected<std::vector<std::span<const float>>, std::string> run_file(const std::string& file) {
    auto model = load(kModels / file);
    if (!model) return std::unexpected(model.error());
    auto plan = make_plan(*model, shapes);
    if (!plan) return std::unexpected(plan.error());
    // Replaces the runner of the call before, which ends the life of its output spans. The local
    // model and plan are gone once this returns, yet tests still read runner->plan(), so the
    // Runner has to keep the plan itself.
    runner.emplace(*plan);
    std::vector<std::span<const float>> inputs = {mix, spec};
    return runner->run(inputs);
  }

  // The shapes and the two inputs must change together: 1 * 2 * 50 = 100 values of mix and 1 * 4 *
  // 6 * 3 = 72 of spec.
  std::vector<TensorShape> shapes = {TensorShape{{1, 2, 50}}, TensorShape{{1, 4, 6, 3}}};
  std::vector<float> mix = ramp(100, 0.01f);
  std::vector<float> spec = ramp(72, 0.1f);
  std::optional<Runner> runner;
};

TEST_F(TinyModels, OutputsComeInGraphOrderWithTheirShapes) {
  struct Expect {
    std::string file;
    std::vector<std::string> names;
    std::vector<TensorShape> shapes;
  };
  // The empty shape of level is a scalar, which still holds one value. The last row has no axis of
  // 4 in its outputs, and the plan is expected to report the shapes as they are, not to refuse
  // them.
  std::vector<Expect> table = {
      {"three_outputs.onnx",
       {"spec_out", "time_out", "level"},
       {TensorShape{{1, 4, 4, 6, 3}}, TensorShape{{1, 4, 2, 50}}, TensorShape{}}},
      {"reversed_outputs.onnx",
       {"time_out", "spec_out"},
       {TensorShape{{1, 4, 2, 50}}, TensorShape{{1, 4, 4, 6, 3}}}},
      {"wrong_sizes.onnx", {"spec_out", "time_out"}, {TensorShape{{1, 4, 6, 3}}, TensorShape{{1, 2, 50}}}},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(e.file);
    auto out = run_file(e.file);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(runner->plan().output_names(), e.names);
    EXPECT_EQ(runner->plan().output_shapes(), e.shapes);
    ASSERT_EQ(out->size(), e.names.size());
    for (std::size_t k = 0; k < out->size(); ++k)
      EXPECT_EQ((*out)[k].size(), std::size_t(e.shapes[k].elements()));
  }
}

TEST_F(TinyModels, ThreeOutputsHoldCopiesOfTheInputsAndTheMean) {
  auto out = run_file("three_outputs.onnx");
  ASSERT_TRUE(out) << out.error();
  for (std::size_t source = 0; source < 4; ++source) {
    // The four copies lie one after another, 72 values each, so value 5 of copy 2 stands at 2 * 72
    // + 5 = 149.
    for (std::size_t k = 0; k < spec.size(); ++k) ASSERT_EQ((*out)[0][source * spec.size() + k], spec[k]);
    for (std::size_t k = 0; k < mix.size(); ++k) ASSERT_EQ((*out)[1][source * mix.size() + k], mix[k]);
  }
  double mean = 0;
  for (float v : mix) mean += v;
  // The mean of the ramp is 0.01 * 49.5 - 1 = -0.505; a tolerance is needed because float and
  // double sums round differently.
  EXPECT_NEAR((*out)[2][0], mean / double(mix.size()), 1e-6);
}

TEST_F(TinyModels, WeightsBesideTheModelAreRead) {
  auto out = run_file("external_weights.onnx");
  ASSERT_TRUE(out) << out.error();
  // These must equal the gains stored in the weights file. They are powers of two, so the products
  // are exact and can be compared with ASSERT_EQ.
  const float gains[] = {1.0f, 0.5f, 0.25f, 2.0f};
  for (std::size_t source = 0; source < 4; ++source)
    for (std::size_t k = 0; k < spec.size(); ++k)
      ASSERT_EQ((*out)[0][source * spec.size() + k], spec[k] * gains[source]) << source << " " << k;
}

TEST_F(TinyModels, WeightsBesideTheModelNeedTheFolderAndTheFile) {
  auto without_folder = load(kModels / "external_weights.onnx", false);
  ASSERT_FALSE(without_folder);
  EXPECT_THAT(without_folder.error(), HasSubstr("separate file"));

  fs::path dir = fs::path(::testing::TempDir()) / "graph_external_alone";
  // A failed ASSERT below returns before the cleanup at the end, so a folder left by an earlier
  // run is removed first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Only the model is copied. load looks for weights in the model's own folder, so the committed
  // ones are not found from here.
  fs::copy_file(kModels / "external_weights.onnx", dir / "external_weights.onnx");
  auto missing = load(dir / "external_weights.onnx");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("external_weights.bin"));

  // A weights file cut short is refused, not read past its end.
  std::ifstream full(kModels / "external_weights.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(full)), std::istreambuf_iterator<char>());
  // The temporary stream is closed at the end of this statement, so the shortened file is complete
  // on disk before load reads it.
  std::ofstream(dir / "external_weights.bin", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  auto short_file = load(dir / "external_weights.onnx");
  ASSERT_FALSE(short_file);
  EXPECT_THAT(short_file.error(), HasSubstr("too short"));
  fs::remove_all(dir);
}

TEST_F(TinyModels, RefusalsSayWhatIsWrong) {
  auto junk = load(kModels / "not_onnx.onnx");
  ASSERT_FALSE(junk);
  EXPECT_THAT(junk.error(), HasSubstr("not an ONNX model"));

  auto empty = decode_model({}, {});
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error(), HasSubstr("empty"));

  // Unknown operators do not stop decoding; the refusal comes from make_plan and names both of
  // them in one message.
  auto odd = load(kModels / "unsupported_op.onnx");
  ASSERT_TRUE(odd) << odd.error();
  auto odd_plan = make_plan(*odd, shapes);
  ASSERT_FALSE(odd_plan);
  EXPECT_EQ(odd_plan.error(), "unsupported op types: Det, Hardmax");

  auto model = load(kModels / "three_outputs.onnx");
  ASSERT_TRUE(model) << model.error();
  auto one_shape = make_plan(*model, {shapes[0]});
  ASSERT_FALSE(one_shape);
  EXPECT_THAT(one_shape.error(), HasSubstr("2 inputs, 1 shapes given"));
  auto bad_shape = make_plan(*model, {shapes[0], TensorShape{{1, 0, 6, 3}}});
  ASSERT_FALSE(bad_shape);
  EXPECT_THAT(bad_shape.error(), HasSubstr("[1, 0, 6, 3]"));
  // The hybrid network divides its bands by 4, so 30 bands cannot come back to 30.
  auto hybrid = load(kModels / "hybrid.onnx");
  ASSERT_TRUE(hybrid) << hybrid.error();
  // Of 30 bands, 4 * 7 = 28 come back, so the reshape would have to make 1 * 4 * 4 * 30 * 3 = 1440
  // values out of 1 * 16 * 28 * 3 = 1344.
  auto unfit = make_plan(*hybrid, {shapes[0], TensorShape{{1, 4, 30, 3}}});
  ASSERT_FALSE(unfit);
  EXPECT_THAT(unfit.error(), HasSubstr("cannot reshape [1, 16, 28, 3] to [1, 4, 4, 30, 3]"));

  auto plan = make_plan(*model, shapes);
  ASSERT_TRUE(plan) << plan.error();
  Runner own(*plan);
  std::vector<std::span<const float>> one = {mix};
  auto too_few = own.run(one);
  ASSERT_FALSE(too_few);
  EXPECT_THAT(too_few.error(), HasSubstr("takes 2 inputs, 1 given"));
  // Two values short of the 72 planned. Sizes are checked against the plan on each run, and the
  // message names the input at fault.
  std::vector<std::span<const float>> short_spec = {mix, std::span<const float>(spec).first(70)};
  auto wrong_size = own.run(short_spec);
  ASSERT_FALSE(wrong_size);
  EXPECT_THAT(wrong_size.error(), HasSubstr("spec: 70 values, 72 expected"));
}

}  // namespace
}  // namespace tamrix::graph
