// smooth.hlsl - the shader set of Lumora's smoothing pipeline.
//
// Every pass draws one full-screen triangle (VSFullscreen, no vertex buffer) into its target. Pixel
// shaders read up to four textures from t0..t3 (an empty slot reads as zero), sample with the linear
// clamp sampler in s0 and read the pass constants from b0. The CPU device of the Linux build computes
// the same in C++ (src/engine/gpu/cpu/cpu_kernels*.cpp, a file for each group of entry points below: the
// guided filter, the scaling for the model inputs, the mix and the views): change both together.
//
// The filter is a guided filter of the frame by itself (He, Sun and Tang), per colour channel, at half
// the output size. Values are centred on 0.5 before they are packed, which keeps the variance exact
// enough in 16-bit floats.

cbuffer PassConstants : register(b0)
{
    float4 c0;  // box step x, step y, radius; w: regularisation of the filter
    float4 c1;  // repair, strength, detail x 0.7, mask_flags (2: t3 holds the skin mask)
    float4 c2;  // 1 / width, 1 / height of the frame; letterbox content width, height in pixels
    float4 c3;  // crop: scale x, scale y, offset x, offset y of the sampled coordinates
    float4 c4;  // amount, brighten, redness, 0
};

Texture2D t0 : register(t0);
Texture2D t1 : register(t1);
Texture2D t2 : register(t2);
Texture2D t3 : register(t3);
SamplerState s0 : register(s0);

struct VSOut
{
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

// One triangle over the whole target; uv runs from 0 to 1 across it, origin at the top-left.
VSOut VSFullscreen(uint id : SV_VertexID)
{
    VSOut o;
    o.uv = float2((id << 1) & 2, id & 2);
    o.position = float4(o.uv.x * 2.0 - 1.0, 1.0 - o.uv.y * 2.0, 0.0, 1.0);
    return o;
}

static const float3 LUMA = float3(0.299, 0.587, 0.114);

float luma(float3 c)
{
    return c.r * LUMA.r + c.g * LUMA.g + c.b * LUMA.b;
}

// The guided filter works on values centred on 0.5.
float4 PSPackLinear(VSOut i) : SV_Target
{
    float4 v = t0.Sample(s0, i.uv) - 0.5;
    return float4(v.rgb, 0.0);
}

float4 PSPackProducts(VSOut i) : SV_Target
{
    float4 v = t0.Sample(s0, i.uv) - 0.5;
    v.a = 0.0;
    return v * v;
}

// The mean of 2r + 1 texels along the step (c0.x, c0.y), r = c0.z; the clamp repeats the edges.
float4 PSBox(VSOut i) : SV_Target
{
    int radius = (int)c0.z;
    float4 sum = 0.0;
    [loop] for (int k = -radius; k <= radius; ++k)
        sum += t0.SampleLevel(s0, i.uv + c0.xy * (float)k, 0);
    return sum * (1.0 / (float)(2 * radius + 1));
}

// a = var / (var + eps) from the means of I (t0) and I * I (t1), eps = c0.w squared.
float4 coefficient_a(float4 mean, float4 mean_sq)
{
    float4 variance = max(mean_sq - mean * mean, 0.0);
    return variance / (variance + c0.w * c0.w);
}

float4 PSACoeff(VSOut i) : SV_Target
{
    return coefficient_a(t0.Sample(s0, i.uv), t1.Sample(s0, i.uv));
}

float4 PSBBias(VSOut i) : SV_Target
{
    float4 mean = t0.Sample(s0, i.uv);
    float4 a = coefficient_a(mean, t1.Sample(s0, i.uv));
    return mean - a * mean;
}

// q = mean(a) * I + mean(b), back in the picture's range.
float4 PSQ(VSOut i) : SV_Target
{
    float4 q = t1.Sample(s0, i.uv) * (t0.Sample(s0, i.uv) - 0.5) + t2.Sample(s0, i.uv) + 0.5;
    return float4(q.rgb, 1.0);
}

// Repair: move q toward its wider blur (t1) by c1.x where the two are close (residual texture), not
// where they differ strongly (an edge the wider blur would smear).
float4 PSRepair(VSOut i) : SV_Target
{
    float4 q = t0.Sample(s0, i.uv);
    float4 d = t1.Sample(s0, i.uv) - q;
    float4 magnitude = abs(d);
    float largest = max(max(magnitude.r, magnitude.g), magnitude.b);
    float weight = c1.x * saturate((0.10 - largest) * 14.285714);
    float4 r = q + d * weight;
    return float4(r.rgb, 1.0);
}

// The average of up to 8 x 8 linear taps spread over the footprint (step) of one target pixel.
float4 footprint_average(float2 uv, float2 step)
{
    float width, height;
    t0.GetDimensions(width, height);
    int taps_x = clamp((int)ceil(step.x * width * 0.5 - 0.01), 1, 8);
    int taps_y = clamp((int)ceil(step.y * height * 0.5 - 0.01), 1, 8);
    float4 sum = 0.0;
    [loop] for (int j = 0; j < taps_y; ++j)
    {
        float tv = uv.y + (((float)j + 0.5) / (float)taps_y - 0.5) * step.y;
        [loop] for (int k = 0; k < taps_x; ++k)
        {
            float tu = uv.x + (((float)k + 0.5) / (float)taps_x - 0.5) * step.x;
            sum += t0.SampleLevel(s0, float2(tu, tv), 0);
        }
    }
    return sum * (1.0 / (float)(taps_x * taps_y));
}

// The region (u * c3.x + c3.z, v * c3.y + c3.w) of t0, scaled to the target.
float4 PSDownscale(VSOut i) : SV_Target
{
    float2 uv = i.uv * c3.xy + c3.zw;
    return footprint_average(uv, abs(float2(ddx(uv.x), ddy(uv.y))));
}

// t0 scaled into the top-left c2.z x c2.w pixels; the padding is black.
float4 PSLetterbox(VSOut i) : SV_Target
{
    float2 content = c2.zw;
    if (i.position.x >= content.x || i.position.y >= content.y)
        return float4(0.0, 0.0, 0.0, 1.0);
    return footprint_average(i.position.xy / content, 1.0 / content);
}

// While no mask has arrived: a soft box around the skin tones in YCbCr, fading out in deep shadow.
float skin_likelihood(float3 c)
{
    float y = luma(c);
    float cb = 0.5 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
    float cr = 0.5 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
    float in_cr = saturate((cr - 0.55) * 33.333333 + 1.0) * saturate((0.68 - cr) * 33.333333 + 1.0);
    float in_cb = saturate((cb - 0.30) * 33.333333 + 1.0) * saturate((0.47 - cb) * 33.333333 + 1.0);
    return in_cr * in_cb * saturate((y - 0.08) * 12.5);
}

float skin_weight(float2 uv, float3 frame)
{
    if (c1.w > 1.5)
        return t3.SampleLevel(s0, uv, 0).r;
    return skin_likelihood(frame);
}

// t0 frame, t1 smoothed layer (half size), t2 the frame blurred with radius 4, t3 the skin mask.
float4 PSFinal(VSOut i) : SV_Target
{
    float4 f = t0.Sample(s0, i.uv);
    float4 s = t1.Sample(s0, i.uv);
    float4 b = t2.Sample(s0, i.uv);
    float m = skin_weight(i.uv, f.rgb);

    // Smoothing with the fine detail (frame minus its blur) restored on top.
    float weight = c1.y * m;
    float4 smooth = s + (f - b) * c1.z;
    float4 r = f + (smooth - f) * weight;

    // Redness: take out the red excess above the surrounding skin tone (the smoothed layer) and half of
    // what a flush adds over a natural skin tone, keeping the luminance.
    float red = c4.z * m;
    if (red > 0.0)
    {
        float excess = r.r - 0.5 * (r.g + r.b);
        float around = s.r - 0.5 * (s.g + s.b);
        float delta = red * (max(excess - around, 0.0) + 0.5 * max(min(excess, around) - 0.2 * luma(r.rgb), 0.0));
        r += float4(-0.701, 0.299, 0.299, 0.0) * delta;
    }

    // Brighten: lift the luminance along y + k y (1 - y), which pins black and white; scaling the colour
    // keeps hue and saturation.
    float lift = c4.y * m * 0.5;
    if (lift > 0.0)
    {
        float y = luma(r.rgb);
        float scale = y > 1e-4 ? (y + lift * y * (1.0 - y)) / y : 1.0;
        float top = max(max(r.r, r.g), r.b);
        if (top > 1e-4)
            scale = min(scale, max(1.0 / top, 1.0));
        r.rgb *= scale;
    }

    float4 result = f + (r - f) * c4.x;
    return float4(result.rgb, f.a);
}

// The "Mask" view: the smoothed area in the frame's colours under a rose tint, the rest dim grey.
float4 PSMaskView(VSOut i) : SV_Target
{
    float4 f = t0.Sample(s0, i.uv);
    float m = skin_weight(i.uv, f.rgb);
    float4 outside = luma(f.rgb) * 0.3;
    float4 inside = f * 0.6 + float4(1.0, 0.25, 0.55, 1.0) * 0.4;
    float4 v = outside + (inside - outside) * m;
    return float4(v.rgb, 1.0);
}
