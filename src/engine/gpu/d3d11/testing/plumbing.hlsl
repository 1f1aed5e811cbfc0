// Small shaders with the entry points of smooth.hlsl, for the Direct3D 11 device's tests under Wine
// (whose HLSL compiler cannot compile smooth.hlsl). Each pass makes its inputs, constants or slot
// visible in its output, so that read-backs show the device's plumbing exactly.
Texture2D t0 : register(t0);
Texture2D t1 : register(t1);
Texture2D t2 : register(t2);
Texture2D t3 : register(t3);
SamplerState s0 : register(s0);
cbuffer PassConstants : register(b0) {
    float4 c0;
    float4 c1;
    float4 c2;
    float4 c3;
    float4 c4;
};

struct Varyings {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

Varyings VSFullscreen(uint id : SV_VertexID) {
    Varyings result;
    result.uv = float2((id << 1) & 2, id & 2);
    result.position = float4(result.uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
    return result;
}

// t0 as it is.
float4 PSPackLinear(Varyings input) : SV_Target { return t0.Sample(s0, input.uv); }
// t0 cropped by c3 (scale xy, offset zw), as the frame scaling samples it.
float4 PSDownscale(Varyings input) : SV_Target { return t0.Sample(s0, input.uv * c3.xy + c3.zw); }
// The constant rows c4 and c1.
float4 PSQ(Varyings input) : SV_Target { return c4; }
float4 PSACoeff(Varyings input) : SV_Target { return c1; }
// One channel from each slot: t0 red, t1 green, t2 blue, t3 (an R8 mask) red as alpha.
float4 PSRepair(Varyings input) : SV_Target {
    return float4(t0.Sample(s0, input.uv).r, t1.Sample(s0, input.uv).g, t2.Sample(s0, input.uv).b,
                  t3.Sample(s0, input.uv).r);
}
// The mask in t3 as grey.
float4 PSMaskView(Varyings input) : SV_Target {
    float m = t3.Sample(s0, input.uv).r;
    return float4(m, m, m, 1.0);
}
float4 PSPackProducts(Varyings input) : SV_Target { return t0.Sample(s0, input.uv); }
float4 PSBox(Varyings input) : SV_Target { return t0.Sample(s0, input.uv); }
float4 PSBBias(Varyings input) : SV_Target { return t0.Sample(s0, input.uv); }
float4 PSLetterbox(Varyings input) : SV_Target { return t0.Sample(s0, input.uv); }
// The frame as it is: the processed picture of these shaders equals the frame.
float4 PSFinal(Varyings input) : SV_Target { return t0.Sample(s0, input.uv); }
