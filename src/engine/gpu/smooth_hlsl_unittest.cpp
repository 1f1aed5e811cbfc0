// smooth.hlsl through glslang's HLSL front end: every entry point compiles to SPIR-V, and the bindings
// are the ones the engine sets (t0..t3, s0, the 80-byte constant buffer in b0, no vertex input).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glslang/Include/Types.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "gpu/gpu_device.h"

namespace lumora {
namespace {

// Register kinds are shifted apart so that the reflection tells them apart: b -> 0, t -> 8, s -> 16.
constexpr int TEXTURE_BASE = 8;
// With these shifts t0..t3 land on bindings 8..11 and s0 on 16, while b0 stays 0.
constexpr int SAMPLER_BASE = 16;

// `ok` speaks only of compiling to SPIR-V. A shader can compile and still have contract faults,
// and one that does not compile has an empty fault list, so a test has to look at both.
struct Compiled {
    bool ok = false;
    std::string log;
    std::vector<std::string> contract_faults;
};

// Gives an empty string for a file that cannot be read, which the test rejects before compiling
// anything.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Parses, links and reflects one entry point, then compares what the reflection lists with the
// fixed bindings. Needs glslang::InitializeProcess to have run. A parse or link failure returns
// early with the log and without any contract check.
Compiled compile_entry(const std::string& source, const char* entry, EShLanguage stage) {
    Compiled result;
    // glslang keeps the pointer handed to setStrings and does not copy the text, so both `text`
    // and `source` have to outlive the parse.
    const char* text = source.c_str();
    glslang::TShader shader(stage);
    shader.setStrings(&text, 1);
    shader.setEntryPoint(entry);
    shader.setSourceEntryPoint(entry);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // A shift is added to the register number written in the HLSL: t2 becomes 8 + 2 = 10.
    shader.setShiftBinding(glslang::EResUbo, 0);
    shader.setShiftBinding(glslang::EResTexture, TEXTURE_BASE);
    shader.setShiftBinding(glslang::EResSampler, SAMPLER_BASE);
    // EShMsgReadHlsl selects the HLSL front end; without it the text would be parsed as GLSL. The
    // same flags go to the parse and the link.
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        result.log = shader.getInfoLog();
        return result;
    }
    // Declared after `shader` so that it is destroyed first: the program holds a pointer to the
    // shader.
    glslang::TProgram program;
    program.addShader(&shader);
    // The order matters and the short-circuit keeps it: mapIO needs the linked program, and the
    // reflection has to be built after it to see the final bindings.
    if (!program.link(messages) || !program.mapIO() || !program.buildReflection()) {
        result.log = program.getInfoLog();
        return result;
    }
    std::vector<unsigned int> spirv;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv);
    result.ok = !spirv.empty();

    auto fault = [&](const std::string& text) { result.contract_faults.push_back(std::string(entry) + ": " + text); };
    // A shader that uses no constants has no block and passes. One that has a block must place it
    // in b0 with five rows of 16 bytes, 80 in all; a block of c0 and c1 alone is 32 bytes and is
    // reported.
    for (int i = 0; i < program.getNumUniformBlocks(); ++i) {
        const glslang::TObjectReflection& block = program.getUniformBlock(i);
        if (block.getBinding() != 0 || block.size != 80) {
            fault("constant block " + block.name + " at binding " + std::to_string(block.getBinding()) + ", " +
                  std::to_string(block.size) + " bytes");
        }
    }
    for (int i = 0; i < program.getNumUniformVariables(); ++i) {
        const glslang::TObjectReflection& variable = program.getUniform(i);
        const glslang::TType* type = variable.getType();
        // glslang gives textures and samplers the same basic type; isPureSampler() tells them
        // apart.
        if (type && type->getBasicType() == glslang::EbtSampler) {
            const glslang::TSampler& sampler = type->getSampler();
            const int binding = variable.getBinding();
            // The name and the binding must agree and the register must be below t4. A t2 at 10
            // passes; a t5 at 13 matches its name but is not below 12, so it is a fault.
            const bool texture_ok = !sampler.isPureSampler() && variable.name.size() == 2 && variable.name[0] == 't' &&
                                    binding == TEXTURE_BASE + (variable.name[1] - '0') && binding < TEXTURE_BASE + 4;
            const bool sampler_ok = sampler.isPureSampler() && variable.name == "s0" && binding == SAMPLER_BASE;
            if (!texture_ok && !sampler_ok) fault(variable.name + " at binding " + std::to_string(binding));
        } else if (variable.offset >= 0) {
            // A member of the constant block: c0..c4, one 16-byte row each.
            const bool row_ok = variable.name.size() == 2 && variable.name[0] == 'c' && variable.name[1] >= '0' &&
                                variable.name[1] <= '4' && variable.offset == 16 * (variable.name[1] - '0');
            // The digit fixes the offset: c3 is accepted only at 16 * 3 = 48, so swapped or
            // renamed rows are reported even when the block size is right.
            if (!row_ok) fault("constant " + variable.name + " at offset " + std::to_string(variable.offset));
        }
    }
    if (stage == EShLangVertex) {
        for (int i = 0; i < program.getNumPipeInputs(); ++i) {
            const glslang::TType* type = program.getPipeInput(i).getType();
            // System values such as SV_VertexID carry a built-in qualifier. An input without one
            // would have to come from a vertex buffer.
            if (!type || type->getQualifier().builtIn == glslang::EbvNone) fault("vertex input " + program.getPipeInput(i).name);
        }
    }
    return result;
}

// glslang's process-wide state is set up once before the first test of the suite and torn down
// after the last.
class SmoothHlsl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { glslang::InitializeProcess(); }
    static void TearDownTestSuite() { glslang::FinalizeProcess(); }
};

TEST_F(SmoothHlsl, EveryEntryPointCompilesWithTheFixedBindings) {
    const std::string source = read_file(LUMORA_SHADER_PATH);
    ASSERT_FALSE(source.empty()) << LUMORA_SHADER_PATH;

    const Compiled vertex = compile_entry(source, "VSFullscreen", EShLangVertex);
    EXPECT_TRUE(vertex.ok) << vertex.log;
    // gtest evaluates the streamed message only when the expectation fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(vertex.contract_faults.empty()) << vertex.contract_faults.front();
    for (const char* entry : PIXEL_SHADER_ENTRY_POINTS) {
        const Compiled pixel = compile_entry(source, entry, EShLangFragment);
        EXPECT_TRUE(pixel.ok) << entry << ": " << pixel.log;
        for (const std::string& fault : pixel.contract_faults) ADD_FAILURE() << fault;
    }
}

// The check itself: shaders that break the contract in each way are caught.
TEST_F(SmoothHlsl, ContractBreachesAreFound) {
    // Each source is valid HLSL that departs from the contract in one way, so compiling alone
    // would not reveal it.
    const struct {
        const char* what;
        const char* source;
        EShLanguage stage;
    } cases[] = {
        {"texture in t5", "Texture2D t5 : register(t5); SamplerState s0 : register(s0);"
                          "float4 Main(float4 p : SV_Position) : SV_Target { return t5.Sample(s0, p.xy); }",
         EShLangFragment},
        {"sampler in s1", "Texture2D t0 : register(t0); SamplerState s1 : register(s1);"
                          "float4 Main(float4 p : SV_Position) : SV_Target { return t0.Sample(s1, p.xy); }",
         EShLangFragment},
        {"constants in b1", "cbuffer K : register(b1) { float4 c0; float4 c1; float4 c2; float4 c3; float4 c4; };"
                            "float4 Main(float4 p : SV_Position) : SV_Target { return c4 + p; }",
         EShLangFragment},
        {"a short constant buffer", "cbuffer K : register(b0) { float4 c0; float4 c1; };"
                                    "float4 Main(float4 p : SV_Position) : SV_Target { return c1 + p; }",
         EShLangFragment},
        {"a vertex buffer", "float4 Main(float3 at : POSITION) : SV_Position { return float4(at, 1.0); }",
         EShLangVertex},
    };
    for (const auto& c : cases) {
        const Compiled compiled = compile_entry(c.source, "Main", c.stage);
        // Compiling has to succeed, which shows that the fault below comes from the reflection
        // checks.
        EXPECT_TRUE(compiled.ok) << c.what << ": " << compiled.log;
        EXPECT_FALSE(compiled.contract_faults.empty()) << c.what;
    }
    // The opposite case: an undeclared name makes the parse fail, and compile_entry returns before
    // `ok` is set.
    const Compiled broken = compile_entry("float4 Main() : SV_Target { return undefined_name; }", "Main", EShLangFragment);
    EXPECT_FALSE(broken.ok);
}

}  // namespace
}  // namespace lumora
