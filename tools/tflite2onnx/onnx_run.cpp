// Runs an ONNX model once on ONNX Runtime's CPU provider, for the converter's tests and for timing.
//
//   onnx_run [--threads N] [--time RUNS] MODEL OUTDIR INPUT.f32...
//
// Each input file holds the model's input in order as raw little-endian float32, exactly as many values
// as the input's shape has. Each output is written to OUTDIR/<output name>.f32 the same way, and a line
// "output <name> <d0>x<d1>..." is printed for it. With --time the model runs RUNS more times after the
// first and the median and fastest run are printed in milliseconds.
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: onnx_run [--threads N] [--time RUNS] MODEL OUTDIR INPUT.f32...\n";
    return 2;
}

// Opens the file at its end so that tellg gives the size, and refuses a wrong size before reading:
// a shape of 1x3x2x2 means a count of 12 and a file of exactly 48 bytes. The bytes go into the
// vector unconverted, so they must already have the machine's own float layout.
bool read_floats(const std::string& path, size_t count, std::vector<float>& values) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file || static_cast<size_t>(file.tellg()) != count * sizeof(float)) {
        std::cerr << "onnx_run: " << path << " must hold " << count << " float32 values\n";
        return false;
    }
    values.resize(count);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(float)));
    return static_cast<bool>(file);
}

}  // namespace

// Returns 2 for a bad command line or a wrong number of input files, 1 when a file or ONNX Runtime
// fails, and 0 otherwise.
int main(int argc, char** argv) {
    int threads = 1;
    int timed_runs = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Options may stand anywhere among the other arguments. One with no value after it counts
        // as an ordinary argument.
        if ((arg == "--threads" || arg == "--time") && i + 1 < argc) {
            (arg == "--threads" ? threads : timed_runs) = std::atoi(argv[++i]);
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() < 3 || threads < 1 || timed_runs < 0) return usage();
    try {
        Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "onnx_run");
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(threads);
        options.SetInterOpNumThreads(1);
        Ort::Session session(env, args[0].c_str(), options);
        Ort::AllocatorWithDefaultOptions allocator;
        const size_t input_count = session.GetInputCount();
        // The first two arguments are the model and the output folder. The size check above keeps
        // this subtraction from going below zero.
        if (args.size() - 2 != input_count) {
            std::cerr << "onnx_run: the model has " << input_count << " inputs\n";
            return 2;
        }
        Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // Owns the name strings; the two lists below hold bare pointers into them, so it must live
        // until the last run. Growing the vector moves the owners, not the strings.
        std::vector<Ort::AllocatedStringPtr> name_holders;
        std::vector<const char*> input_names, output_names;
        // Sized once, because each input tensor uses its buffer in place without a copy. The
        // buffers must stay put and outlive the runs.
        std::vector<std::vector<float>> input_values(input_count);
        std::vector<Ort::Value> inputs;
        for (size_t i = 0; i < input_count; ++i) {
            name_holders.push_back(session.GetInputNameAllocated(i, allocator));
            input_names.push_back(name_holders.back().get());
            std::vector<int64_t> shape = session.GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape();
            size_t count = 1;
            // Changes the shape itself, since the tensor needs fixed sizes: -1x3x224x224 becomes
            // 1x3x224x224 with a count of 150528.
            for (int64_t& d : shape) {
                if (d < 0) d = 1;  // a free batch size runs one
                count *= static_cast<size_t>(d);
            }
            if (!read_floats(args[2 + i], count, input_values[i])) return 1;
            inputs.push_back(Ort::Value::CreateTensor<float>(memory, input_values[i].data(), count, shape.data(),
                                                             shape.size()));
        }
        for (size_t i = 0; i < session.GetOutputCount(); ++i) {
            name_holders.push_back(session.GetOutputNameAllocated(i, allocator));
            output_names.push_back(name_holders.back().get());
        }
        auto run = [&] {
            return session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                               output_names.data(), output_names.size());
        };
        // This first run gives the files their values and stays outside the timing, so set-up work
        // done on a first run does not count.
        std::vector<Ort::Value> outputs = run();
        for (size_t i = 0; i < outputs.size(); ++i) {
            auto info = outputs[i].GetTensorTypeAndShapeInfo();
            const std::string path = args[1] + "/" + output_names[i] + ".f32";
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(outputs[i].GetTensorData<float>()),
                       static_cast<std::streamsize>(info.GetElementCount() * sizeof(float)));
            // Checked after the write, so this catches both a file that did not open, as when the
            // folder does not exist, and a write that failed.
            if (!file) {
                std::cerr << "onnx_run: cannot write " << path << "\n";
                return 1;
            }
            std::cout << "output " << output_names[i] << " ";
            const std::vector<int64_t> shape = info.GetShape();
            for (size_t d = 0; d < shape.size(); ++d) std::cout << (d ? "x" : "") << shape[d];
            std::cout << "\n";
        }
        if (timed_runs > 0) {
            std::vector<double> ms;
            for (int r = 0; r < timed_runs; ++r) {
                const auto start = std::chrono::steady_clock::now();
                // The returned outputs are dropped within this statement, so the measured time
                // includes making and freeing them.
                run();
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(ms.begin(), ms.end());
            // After the sort, index 0 is the fastest. With 5 runs the median is index 2, the
            // middle; with 4 it is also index 2, the slower of the two middle runs.
            std::printf("time median %.3f ms, fastest %.3f ms over %d runs on %d threads\n", ms[ms.size() / 2], ms[0],
                        timed_runs, threads);
        }
    } catch (const Ort::Exception& e) {
        std::cerr << "onnx_run: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
