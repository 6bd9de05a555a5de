/*
 * Compiles a Graph into a fixed list of closures that run over an arena of aligned float buffers,
 * so that each run only executes steps and allocates no arena buffers. A Planner, alive only
 * inside create, first marks fusions: an activation folded into the operation before it, and a
 * depthwise, 1x1 convolution and residual addition run together as one block. It then finds each
 * value's last reader and hands out buffers in graph order, returning a buffer to a best-fit free
 * list once its last reader has been emitted. Every step captures raw pointers into Impl's arena
 * and constants, so Impl must outlive the steps. Run just calls the steps in order.
 */
#include "network/Network.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>

#include "Kernels.h"
#include "Limits.h"
#include "imaging/ThreadPool.h"

namespace network {

using Kind = Graph::Kind;
using kernels::Geometry;

namespace {

// Pairs std::aligned_alloc with std::free, as the standard requires for that allocation.
struct FreeFloats {
    void operator()(float* p) const { std::free(p); }
};
using AlignedFloats = std::unique_ptr<float[], FreeFloats>;

// Zeroed floats on a cache-line boundary: a vector load of a whole group of channels then never
// straddles two lines, which halves the speed of the depthwise steps.
AlignedFloats alignedFloats(std::size_t count) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to 64, with 64 at least: 10 floats take 40 bytes and get 64, 17 floats take 68 and get
    // 128, and 0 floats still get 64.
    const std::size_t bytes = std::max<std::size_t>(64, (count * sizeof(float) + 63) / 64 * 64);
    auto* p = static_cast<float*>(std::aligned_alloc(64, bytes));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, bytes);
    return AlignedFloats(p);
}

}  // namespace

// Filled by the Planner and only read afterwards. The arena holds unique_ptrs and the constants
// sit in a deque, so pushing more of either moves no buffer a step already points into.
struct Network::Impl {
    Shape inputShape;
    float* input = nullptr;
    long long multiplyAdds = 0;
    std::vector<AlignedFloats> arena;
    std::deque<std::vector<float>> constants;  // references stay valid
    std::vector<std::function<void()>> steps;
    std::vector<Output> outputs;
};

namespace {

// Every planning error leaves through this exception, which create turns into its error string.
[[noreturn]] void fail(std::string message) {
    throw GraphError{std::move(message)};
}

// Turns the graph's operations into steps over shared buffers.
class Planner {
  public:
    // Only the references and the pool pointer are stored; the steps it emits must never point
    // back at the Planner, which dies when create returns.
    Planner(const Graph& g, Network::Impl& net, imaging::ThreadPool* pool)
        : g_(g), ops_(g.ops()), net_(net), pool_(pool) {}

    // The phases run in a fixed order: reader counts feed foldActivations, whose roles feed
    // findBlocks, and both feed computeLastUse, which must be complete before any buffer is
    // released.
    void plan() {
        const std::size_t values = g_.values().size();
        if (g_.inputValue() < 0) fail("the network has no input");
        if (g_.outputs().empty()) fail("the network has no output");
        buffer_.assign(values, -1);
        constant_.assign(values, nullptr);
        kept_.assign(values, false);
        lastUse_.assign(values, -1);
        readers_.assign(values, 0);
        reader_.assign(values, -1);
        // A value named twice by one operation counts twice, so onlyReader refuses it even though
        // a single operation reads it.
        for (std::size_t k = 0; k < ops_.size(); ++k) {
            for (int v : ops_[k].inputs) {
                ++readers_[std::size_t(v)];
                reader_[std::size_t(v)] = int(k);
            }
        }
        for (const auto& o : g_.outputs()) kept_[std::size_t(o.value)] = true;
        // Kept values are never released, so no later step can overwrite the input or an output.
        kept_[std::size_t(g_.inputValue())] = true;  // the caller writes it between runs
        foldActivations();
        findBlocks();
        computeLastUse();

        const int in = g_.inputValue();
        net_.inputShape = g_.shape(in);
        // The input gets the first buffer, before any operation runs, and holds it for good.
        net_.input = net_.arena[std::size_t(acquire(in))].get();
        // Skipped operations emit nothing, because their work runs inside their host or block. An
        // operation's output is acquired before the release that follows it, so an output never
        // shares a buffer with the inputs it reads in the same step.
        for (std::size_t k = 0; k < ops_.size(); ++k) {
            if (role_[k] == Role::skipped) continue;
            if (role_[k] == Role::blockEnd) {
                emitBlock(int(k));
            } else {
                emitOp(int(k));
            }
            releaseAfter(int(k));
        }
        // data returns the output's own kept buffer, a constant copy, or null when the value is
        // all zeros.
        for (const auto& o : g_.outputs()) {
            Network::Output out;
            out.name = o.name;
            out.dims = o.dims;
            out.shape = g_.shape(o.value);
            out.values = data(o.value);
            net_.outputs.push_back(std::move(out));
        }
        net_.multiplyAdds = g_.multiplyAdds();
    }

  private:
    // plain emits alone, skipped is emitted as part of another operation, and blockEnd is the
    // addition that emits a whole block.
    enum class Role { plain, skipped, blockEnd };
    // A depthwise convolution, the 1x1 convolution it feeds and the residual addition after it,
    // run row by row so that a block's intermediate images never leave the cache.
    struct Block {
        int depthwise = -1, pointwise = -1;
    };

    const Graph& g_;
    const std::vector<Graph::Op>& ops_;
    Network::Impl& net_;
    imaging::ThreadPool* pool_;
    std::vector<int> buffer_;             // per value: its arena buffer, or -1
    std::vector<const float*> constant_;  // per value: its copy among the network's constants
    std::vector<bool> kept_;              // per value: never handed on
    std::vector<int> lastUse_;            // per value: the last step that reads it
    std::vector<int> readers_;            // per value: how many inputs of operations name it
    std::vector<int> reader_;             // per value: the last operation reading it
    std::vector<Role> role_;
    std::vector<int> folded_;      // per operation: the activation folded into it, or -1
    std::map<int, Block> blocks_;  // by the addition
    // Per arena buffer: how many floats it holds, the key used when it is freed.
    std::vector<long long> capacity_;
    std::vector<int> live_;  // values holding a buffer
    // Released buffers by capacity; acquire takes the smallest one that is big enough.
    std::multimap<long long, int> free_;
    // Counts only buffers actually allocated, so reused buffers add nothing.
    long long arenaBytes_ = 0;

    // ---- planning

    Activation activationOf(int k) const {
        // When an activation is folded into k, its activation and output value stand in for k's.
        // k's own activation is none in that case, because foldActivations checks it.
        const int f = folded_[std::size_t(k)];
        return f >= 0 ? ops_[std::size_t(f)].activation : ops_[std::size_t(k)].activation;
    }
    int outputOf(int k) const {
        const int f = folded_[std::size_t(k)];
        return f >= 0 ? ops_[std::size_t(f)].output : ops_[std::size_t(k)].output;
    }
    // The one operation reading a value that is no output, or -1.
    int onlyReader(int v) const {
        // A kept value is read again later by the caller, so it cannot be consumed inside a fused
        // step.
        if (kept_[std::size_t(v)] || readers_[std::size_t(v)] != 1) return -1;
        return reader_[std::size_t(v)];
    }

    // An activation whose input only the operation before it writes and only it reads is
    // applied as that operation stores its result.
    void foldActivations() {
        role_.assign(ops_.size(), Role::plain);
        folded_.assign(ops_.size(), -1);
        for (std::size_t k = 0; k < ops_.size(); ++k) {
            const Graph::Op& op = ops_[k];
            const bool host = op.kind == Kind::conv || op.kind == Kind::depthwise ||
                              op.kind == Kind::transposeConv || op.kind == Kind::add ||
                              op.kind == Kind::mul;
            // A host that already has an activation cannot take a second one, since a kernel
            // applies one activation as it stores.
            if (!host || op.activation != Activation::none) continue;
            const int j = onlyReader(op.output);
            if (j < 0 || ops_[std::size_t(j)].kind != Kind::activation) continue;
            folded_[k] = j;
            // The host now writes straight into the activation's output value through outputOf;
            // the host's own output value never gets a buffer.
            role_[std::size_t(j)] = Role::skipped;
        }
    }

    bool isPointwise(const Graph::Op& op) const {
        const Window& w = op.window;
        // Dilation is not checked because it has no effect on a 1x1 kernel. Stride 1 and no
        // padding keep the input and output pixel grids identical.
        return op.kind == Kind::conv && w.kh == 1 && w.kw == 1 && w.strideH == 1 &&
               w.strideW == 1 && w.padTop == 0 && w.padLeft == 0 && w.padBottom == 0 &&
               w.padRight == 0;
    }

    void findBlocks() {
        for (std::size_t d = 0; d < ops_.size(); ++d) {
            if (ops_[d].kind != Kind::depthwise || role_[d] != Role::plain) continue;
            // outputOf lets a depthwise convolution with a folded activation qualify: the
            // pointwise must read the activation's output.
            const int p = onlyReader(outputOf(int(d)));
            // The fused pointwise applies the addition's activation after adding the residual, so
            // it cannot also carry its own.
            if (p < 0 || !isPointwise(ops_[std::size_t(p)]) ||
                activationOf(p) != Activation::none) {
                continue;
            }
            const int pw = ops_[std::size_t(p)].output;
            const int a = onlyReader(pw);
            if (a < 0 || ops_[std::size_t(a)].kind != Kind::add ||
                role_[std::size_t(a)] != Role::plain) {
                continue;
            }
            const auto& in = ops_[std::size_t(a)].inputs;
            const int residual = in[0] == pw ? in[1] : in[0];
            // The fused kernel reads the residual row by row at the output's own offsets, so it
            // must match the output shape exactly. It must also be a different value (x + x is
            // refused) and hold real numbers, since data returns null for a zeros value.
            if (residual == pw || !(g_.shape(residual) == g_.shape(pw)) ||
                g_.value(residual).zeros) {
                continue;
            }
            // Only the addition stays visible; the whole block is emitted when the plan loop
            // reaches it.
            role_[d] = role_[std::size_t(p)] = Role::skipped;
            role_[std::size_t(a)] = Role::blockEnd;
            blocks_[a] = {int(d), p};
        }
    }

    // The step at which each value is read last: a folded or fused operation reads where its
    // group runs.
    void computeLastUse() {
        // at[k] is the step at which operation k's work actually runs.
        std::vector<int> at(ops_.size());
        for (std::size_t k = 0; k < at.size(); ++k) at[k] = int(k);
        for (const auto& [a, b] : blocks_) {
            // With depthwise 3, pointwise 4 and addition 6, both at[3] and at[4] become 6. Without
            // this, the depthwise input would look dead after step 3 and be handed to step 5's
            // output before the block reads it at step 6.
            at[std::size_t(b.depthwise)] = at[std::size_t(b.pointwise)] = a;
            if (folded_[std::size_t(b.depthwise)] >= 0) {
                at[std::size_t(folded_[std::size_t(b.depthwise)])] = a;
            }
        }
        for (std::size_t k = 0; k < at.size(); ++k) {
            // The folded activation runs wherever its host runs. k ascends, so a block's depthwise
            // already has its block's step here.
            if (folded_[k] >= 0) at[std::size_t(folded_[k])] = at[k];
        }
        for (std::size_t k = 0; k < at.size(); ++k) {
            // A value lives until the latest step that reads it; a value read by nothing keeps -1
            // and is released after the step that made it.
            for (int v : ops_[k].inputs)
                lastUse_[std::size_t(v)] = std::max(lastUse_[std::size_t(v)], at[k]);
        }
    }

    // ---- buffers

    int acquire(int v) {
        // Best fit: with free buffers of 1000 and 4000 floats, a value of 1500 takes the 4000 one,
        // and a value of 5000 makes a new buffer.
        const long long count = g_.shape(v).count();
        auto it = free_.lower_bound(count);
        int b;
        if (it != free_.end()) {
            b = it->second;
            free_.erase(it);
        } else {
            // Four bytes per float, counted before the allocation so that an oversized network
            // fails without allocating.
            arenaBytes_ += count * 4;
            if (arenaBytes_ > kMaxArenaBytes) fail("the network needs too much memory");
            net_.arena.push_back(alignedFloats(std::size_t(count)));
            capacity_.push_back(count);
            b = int(net_.arena.size()) - 1;
        }
        buffer_[std::size_t(v)] = b;
        live_.push_back(v);
        return b;
    }
    void releaseAfter(int k) {
        // Swap-and-pop removal, so i does not advance after a removal: the element moved into slot
        // i must be checked too. The order of live_ is not kept.
        for (std::size_t i = 0; i < live_.size();) {
            const int v = live_[i];
            if (!kept_[std::size_t(v)] && lastUse_[std::size_t(v)] <= k) {
                const int b = buffer_[std::size_t(v)];
                free_.emplace(capacity_[std::size_t(b)], b);
                live_[i] = live_.back();
                live_.pop_back();
            } else {
                ++i;
            }
        }
    }
    // Where a value's numbers are: its buffer, or its constant; null for zeros.
    const float* data(int v) {
        const Graph::Value& x = g_.value(v);
        if (x.zeros) return nullptr;
        // A constant is copied into the network once, on its first read, and that copy is cached
        // for later reads.
        if (!x.computed) {
            auto& c = constant_[std::size_t(v)];
            if (!c) c = keep(x.data).data();
            return c;
        }
        const int b = buffer_[std::size_t(v)];
        // A computed value must be emitted before any operation that reads it, in graph order.
        if (b < 0) fail("a value is read before it is computed");
        return net_.arena[std::size_t(b)].get();
    }
    // Each call acquires a new buffer, so it runs once per value, from that value's producing
    // step.
    float* output(int v) { return net_.arena[std::size_t(acquire(v))].get(); }
    std::vector<float>& keep(std::vector<float> v) {
        // The deque keeps the returned reference and its data valid while more constants are
        // added.
        return net_.constants.emplace_back(std::move(v));
    }
    // Bias padded with zeros to `padded` values.
    const float* bias(const Graph::Op& op, int padded) {
        // Zero padding lets kernels read whole groups of eight biases past the last real channel.
        std::vector<float> b(std::size_t(padded), 0.0f);
        std::copy(op.bias.begin(), op.bias.end(), b.begin());
        return keep(std::move(b)).data();
    }

    // A step over rows [0, rows). With a pool, a step of some millions of multiply-adds splits
    // into stripes of about a million: waking a sleeping worker costs more than smaller stripes
    // save, and on a busy machine much more.
    template <typename F>
    void step(int rows, long long workPerRow, F fn) {
        // The pool is copied into a local so that the closures capture values only, with nothing
        // reaching back into the Planner.
        imaging::ThreadPool* pool = pool_;
        const long long total = (long long)rows * workPerRow;
        // Below 4 << 20 (4,194,304) multiply-adds, or with fewer than two rows, the step runs
        // whole on the calling thread.
        if (!pool || rows < 2 || total < (4LL << 20)) {
            net_.steps.push_back([=] { fn(0, rows); });
            return;
        }
        // One stripe per 2^20 units of work, at most one per row: 112 rows of 100,000 give
        // 11,200,000 >> 20 = 10 stripes.
        const int stripes = int(std::clamp<long long>(total >> 20, 1, rows));
        net_.steps.push_back([=] {
            pool->parallelFor(0, stripes, [&](int s0, int s1) {
                // A range of stripes maps to rows by integer division, so stripe 0 starts at row
                // 0, the last ends at rows, and neighbouring stripes meet. With 112 rows in 10
                // stripes, the first two cover rows 0 to 11 and 11 to 22.
                fn(int((long long)rows * s0 / stripes), int((long long)rows * s1 / stripes));
            });
        });
    }

    // Only the top and left pads are carried, which is all Geometry holds.
    static Geometry geometry(const Graph::Op& op, Shape in, Shape out) {
        const Window& w = op.window;
        Geometry g;
        g.in = in;
        g.out = out;
        g.kh = w.kh, g.kw = w.kw, g.sh = w.strideH, g.sw = w.strideW;
        g.dh = w.dilationH, g.dw = w.dilationW, g.pt = w.padTop, g.pl = w.padLeft;
        return g;
    }

    // [co][kh][kw][ci] as [ci][co8].
    const float* pointwiseWeights(const Graph::Op& op, int co, int co8, int ci) {
        // With co 3, co8 8 and ci 2, weight (o 1, i 1) at index 3 lands at t[1 * 8 + 1] = t[9].
        // Columns 3 to 7 of each row stay zero.
        std::vector<float> t(std::size_t(co8) * ci, 0.0f);
        for (int o = 0; o < co; ++o)
            for (int i = 0; i < ci; ++i)
                t[std::size_t(i) * co8 + o] = op.weights[std::size_t(o) * ci + i];
        return keep(std::move(t)).data();
    }

    // ---- operations

    void emitOp(int k) {
        const Graph::Op& op = ops_[std::size_t(k)];
        // Both come from a folded activation when there is one.
        const Activation act = activationOf(k);
        const int outV = outputOf(k);
        switch (op.kind) {
            case Kind::conv:
                return conv(op, act, outV);
            case Kind::depthwise:
                return depthwise(op, act, outV);
            case Kind::transposeConv:
                return transposeConv(op, act, outV);
            case Kind::add:
            case Kind::mul:
                return binary(op, act, outV);
            case Kind::activation:
                return activation(op, outV);
            case Kind::maxPool:
                return maxPool(op, outV);
            case Kind::averagePool:
                return averagePool(op, act, outV);
            case Kind::mean:
                return mean(op, outV);
            case Kind::resizeBilinear:
                return resize(op, outV);
            case Kind::concat:
                return concat(op, outV);
        }
    }

    void conv(const Graph::Op& op, Activation act, int outV) {
        const Shape in = g_.shape(op.inputs[0]), out = g_.shape(outV);
        const float* src = data(op.inputs[0]);
        float* dst = output(outV);
        // co8 rounds the output channels up to a multiple of eight, so 20 becomes 24. Only the
        // weights and bias are padded, while the output keeps co channels per pixel.
        const int ci = in.c, co = out.c, co8 = (co + 7) / 8 * 8;
        const float* b = bias(op, co8);
        // With no stride or padding, input and output rows hold the same pixels, so a stripe of
        // rows is one contiguous run of pixels for the pointwise kernel.
        if (isPointwise(op)) {
            const float* w = pointwiseWeights(op, co, co8, ci);
            const int width = out.w;
            step(out.h, (long long)width * ci * co, [=](int y0, int y1) {
                const std::size_t first = std::size_t(y0) * width;
                kernels::pointwise(src + first * ci, ci, w, b, co, co8, nullptr, act,
                                   dst + first * co, (long long)(y1 - y0) * width);
            });
            return;
        }
        const Window& win = op.window;
        // Graph weights [co][ky][kx][ci] are reordered to [ky][kx][ci][co8], with the padding
        // columns left at zero.
        std::vector<float> t(std::size_t(co8) * win.kh * win.kw * ci, 0.0f);
        for (int o = 0; o < co; ++o)
            for (int y = 0; y < win.kh; ++y)
                for (int x = 0; x < win.kw; ++x)
                    for (int i = 0; i < ci; ++i)
                        t[((std::size_t(y) * win.kw + x) * ci + i) * co8 + o] =
                            op.weights[((std::size_t(o) * win.kh + y) * win.kw + x) * ci + i];
        const float* w = keep(std::move(t)).data();
        const Geometry g = geometry(op, in, out);
        step(out.h, (long long)out.w * win.kh * win.kw * ci * co,
             [=](int y0, int y1) { kernels::convolve(g, src, w, b, co8, act, dst, y0, y1); });
    }

    void depthwise(const Graph::Op& op, Activation act, int outV) {
        const Shape in = g_.shape(op.inputs[0]), out = g_.shape(outV);
        const float* src = data(op.inputs[0]);
        float* dst = output(outV);
        // Depthwise weights are kept in the graph's order, which already matches [ky][kx][c].
        const float* w = keep(op.weights).data();
        const float* b = bias(op, in.c);
        // One zero row at least as wide as an input row, as depthwiseRow requires; every stripe
        // only reads it.
        const float* zeros = keep(std::vector<float>(std::size_t(in.w) * in.c)).data();
        const Geometry g = geometry(op, in, out);
        step(out.h, (long long)out.w * g.kh * g.kw * in.c, [=](int y0, int y1) {
            for (int oy = y0; oy < y1; ++oy)
                kernels::depthwiseRow(g, src, w, b, act, oy, zeros,
                                      dst + std::size_t(oy) * out.w * out.c);
        });
    }

    // For each output row, one depthwise row goes into a scratch row, then the pointwise adds the
    // residual row and writes the output, so the intermediate image never gets an arena buffer.
    void emitBlock(int a) {
        const Block& blk = blocks_.at(a);
        const Graph::Op& dw = ops_[std::size_t(blk.depthwise)];
        const Graph::Op& pw = ops_[std::size_t(blk.pointwise)];
        const Graph::Op& add = ops_[std::size_t(a)];
        const int mid = pw.inputs[0];
        const int residual = add.inputs[0] == pw.output ? add.inputs[1] : add.inputs[0];
        const Shape in = g_.shape(dw.inputs[0]), ds = g_.shape(mid), s = g_.shape(pw.output);
        const Activation dact = activationOf(blk.depthwise), act = activationOf(a);
        const int outV = outputOf(a);
        const float* src = data(dw.inputs[0]);
        const float* res = data(residual);
        float* dst = output(outV);
        const float* wd = keep(dw.weights).data();
        const float* bd = bias(dw, in.c);
        const int c = ds.c, co = s.c, co8 = (co + 7) / 8 * 8;
        const float* wp = pointwiseWeights(pw, co, co8, c);
        const float* bp = bias(pw, co8);
        const float* zeros = keep(std::vector<float>(std::size_t(in.w) * in.c)).data();
        const Geometry gd = geometry(dw, in, ds);
        // Work per row counts kh * kw multiply-adds per channel for the depthwise and co per
        // channel for the pointwise.
        step(s.h, (long long)s.w * (gd.kh * gd.kw + co) * c, [=](int y0, int y1) {
            // A scratch row is allocated on each call, so concurrent stripes never share one.
            const AlignedFloats row = alignedFloats(std::size_t(ds.w) * c);
            const std::size_t stride = std::size_t(s.w) * co;
            for (int oy = y0; oy < y1; ++oy) {
                kernels::depthwiseRow(gd, src, wd, bd, dact, oy, zeros, row.get());
                // The depthwise row has ds.w pixels, and s.w equals it because a pointwise keeps
                // the pixel grid.
                kernels::pointwise(row.get(), c, wp, bp, co, co8, res + oy * stride, act,
                                   dst + oy * stride, s.w);
            }
        });
    }

    void transposeConv(const Graph::Op& op, Activation act, int outV) {
        const Shape in = g_.shape(op.inputs[0]), out = g_.shape(outV);
        const float* src = data(op.inputs[0]);
        float* dst = output(outV);
        const Window& win = op.window;
        const int ci = in.c, co = out.c, kh = win.kh, kw = win.kw;
        // Weights as [ky][kx][co][ci], so that each tap is a run of dot products over ci.
        std::vector<float> t(std::size_t(co) * kh * kw * ci);
        for (int c = 0; c < co; ++c)
            for (int y = 0; y < kh; ++y)
                for (int x = 0; x < kw; ++x)
                    for (int i = 0; i < ci; ++i)
                        t[((std::size_t(y) * kw + x) * co + c) * ci + i] =
                            op.weights[((std::size_t(c) * kh + y) * kw + x) * ci + i];
        const float* w = keep(std::move(t)).data();
        // Only co entries.
        const float* b = bias(op, co);
        const Geometry g = geometry(op, in, out);
        // Work per output pixel counts about ceil(kh / sh) by ceil(kw / sw) taps: a 3-tall kernel
        // with stride 2 gives (3 + 1) / 2 = 2 rows of taps.
        step(out.h,
             (long long)out.w * co * ci * ((kh + g.sh - 1) / g.sh) * ((kw + g.sw - 1) / g.sw),
             [=](int y0, int y1) { kernels::transposeRows(g, src, w, b, act, dst, y0, y1); });
    }

    // Sums and products; an axis of size 1 spreads over the other operand's.
    void binary(const Graph::Op& op, Activation act, int outV) {
        const Shape sa = g_.shape(op.inputs[0]), sb = g_.shape(op.inputs[1]), s = g_.shape(outV);
        const float *pa = data(op.inputs[0]), *pb = data(op.inputs[1]);
        float* dst = output(outV);
        const bool mul = op.kind == Kind::mul;
        // Equal shapes are one flat run of floats, so each stripe is a contiguous slice.
        if (sa == s && sb == s) {
            const long long rowSize = (long long)s.w * s.c;
            step(s.h, rowSize, [=](int y0, int y1) {
                const long long i0 = y0 * rowSize, i1 = y1 * rowSize;
                for (long long i = i0; i < i1; ++i) dst[i] = mul ? pa[i] * pb[i] : pa[i] + pb[i];
                kernels::activateSpan(act, dst + i0, i1 - i0);
            });
            return;
        }
        // A value per channel over a whole image, as squeeze-and-excite blocks scale their input.
        const Shape perChannel{1, 1, s.c};
        // Either operand may be the per-channel one; the kernel takes the image first.
        if ((sa == s && sb == perChannel) || (sb == s && sa == perChannel)) {
            const float* image = sa == s ? pa : pb;
            const float* channels = sa == s ? pb : pa;
            const long long rowSize = (long long)s.w * s.c;
            step(s.h, rowSize, [=](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    float* o = dst + y * rowSize;
                    kernels::perChannel(image + y * rowSize, channels, s.c, s.w, mul, o);
                    kernels::activateSpan(act, o, rowSize);
                }
            });
            return;
        }
        // General case: an axis of size 1 is read at index 0 for every output coordinate. For
        // operand a of h by w by 1 against a full b, ra points at the pixel's single value and ia
        // is 0, so all channels of the output use that one value.
        step(s.h, (long long)s.w * s.c, [=](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                for (int x = 0; x < s.w; ++x) {
                    const float* ra =
                        pa + ((std::size_t(sa.h == 1 ? 0 : y) * sa.w) + (sa.w == 1 ? 0 : x)) * sa.c;
                    const float* rb =
                        pb + ((std::size_t(sb.h == 1 ? 0 : y) * sb.w) + (sb.w == 1 ? 0 : x)) * sb.c;
                    float* o = dst + (std::size_t(y) * s.w + x) * s.c;
                    const int ia = sa.c == 1 ? 0 : 1, ib = sb.c == 1 ? 0 : 1;
                    for (int c = 0; c < s.c; ++c)
                        o[c] = mul ? ra[c * ia] * rb[c * ib] : ra[c * ia] + rb[c * ib];
                    kernels::activateSpan(act, o, s.c);
                }
            }
        });
    }

    // Runs only for activations that were not folded into a host.
    void activation(const Graph::Op& op, int outV) {
        const Shape s = g_.shape(outV);
        const float* src = data(op.inputs[0]);
        float* dst = output(outV);
        const Activation act = op.activation;
        const long long rowSize = (long long)s.w * s.c;
        // Each element is weighed as four units of work when step decides how to split.
        step(s.h, rowSize * 4, [=](int y0, int y1) {
            const long long i0 = y0 * rowSize, i1 = y1 * rowSize;
            std::copy(src + i0, src + i1, dst + i0);
            kernels::activateSpan(act, dst + i0, i1 - i0);
        });
    }

    void maxPool(const Graph::Op& op, int outV) {
        const Geometry g = geometry(op, g_.shape(op.inputs[0]), g_.shape(outV));
        const float* src = data(op.inputs[0]);
        float* dst = output(outV);
        step(g.out.h, (long long)g.out.w * g.kh * g.kw * g.out.c,
             [=](int y0, int y1) { kernels::maxPoolRows(g, src, dst, y0, y1); });
    }

    // The activation here is the pool's own, since a pool is never a fold host.
    void averagePool(const Graph::Op& op, Activation act, int outV) {
        const Geometry g = geometry(op, g_.shape(op.inputs[0]), g_.shape(outV));
        const float* src = data(op.inputs[0]);
        float* dst = output(outV);
        step(g.out.h, (long long)g.out.w * g.kh * g.kw * g.out.c, [=](int y0, int y1) {
            for (int oy = y0; oy < y1; ++oy) {
                for (int ox = 0; ox < g.out.w; ++ox) {
                    float* r = dst + (std::size_t(oy) * g.out.w + ox) * g.out.c;
                    std::fill(r, r + g.out.c, 0.0f);
                    int n = 0;
                    for (int ky = 0; ky < g.kh; ++ky) {
                        // Taps in the padding are skipped and not counted, so the divisor is the
                        // number of real pixels. A 3x3 window with pad 1 at a corner sums 4 pixels
                        // and divides by 4.
                        const int iy = oy * g.sh - g.pt + ky * g.dh;
                        if (iy < 0 || iy >= g.in.h) continue;
                        for (int kx = 0; kx < g.kw; ++kx) {
                            const int ix = ox * g.sw - g.pl + kx * g.dw;
                            if (ix < 0 || ix >= g.in.w) continue;
                            const float* p = src + (std::size_t(iy) * g.in.w + ix) * g.in.c;
                            for (int c = 0; c < g.out.c; ++c) r[c] += p[c];
                            ++n;
                        }
                    }
                    for (int c = 0; c < g.out.c; ++c)
                        r[c] = kernels::activate(act, n ? r[c] / float(n) : 0.0f);
                }
            }
        });
    }

    // Averages every pixel per channel in one unsplit step, with no activation. dst must hold s.c
    // floats.
    void mean(const Graph::Op& op, int outV) {
        const Shape s = g_.shape(op.inputs[0]);
        const float* src = data(op.inputs[0]);
        float* dst = output(outV);
        net_.steps.push_back([=] {
            std::fill(dst, dst + s.c, 0.0f);
            const long long pixels = (long long)s.h * s.w;
            for (long long p = 0; p < pixels; ++p)
                for (int c = 0; c < s.c; ++c) dst[c] += src[p * s.c + c];
            for (int c = 0; c < s.c; ++c) dst[c] /= float(pixels);
        });
    }

    void resize(const Graph::Op& op, int outV) {
        const Shape s = g_.shape(op.inputs[0]), d = g_.shape(outV);
        const bool align = op.alignCorners, half = op.halfPixelCenters;
        using Tap = kernels::ResizeTap;
        auto taps = [=](int outSize, int inSize) {
            std::vector<Tap> v(static_cast<std::size_t>(outSize));
            // With aligned corners the ends map onto the ends: 4 to 7 gives scale 3 / 6 = 0.5, so
            // output 6 lands on input 3.
            const float scale = (align && outSize > 1) ? float(inSize - 1) / float(outSize - 1)
                                                       : float(inSize) / float(outSize);
            for (int i = 0; i < outSize; ++i) {
                // With half-pixel centres, 4 to 8 gives scale 0.5, and output 3 lands at 3.5 * 0.5
                // - 0.5 = 1.25, so lo 1, hi 2, t 0.25.
                const float x = half ? (float(i) + 0.5f) * scale - 0.5f : float(i) * scale;
                // Clamping keeps positions outside the image on the edge rows and columns.
                const int lo = std::clamp(int(std::floor(x)), 0, inSize - 1);
                const int hi = std::clamp(int(std::ceil(x)), 0, inSize - 1);
                v[std::size_t(i)] = {lo, hi, x - float(lo)};
            }
            return v;
        };
        // The tables are shared, so copies of the step closure reuse them and keep them alive as
        // long as the steps.
        auto ys = std::make_shared<const std::vector<Tap>>(taps(d.h, s.h));
        auto xs = std::make_shared<const std::vector<Tap>>(taps(d.w, s.w));
        const float* src = data(op.inputs[0]);
        float* dst = output(outV);
        step(d.h, (long long)d.w * d.c * 4, [=](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const Tap ty = (*ys)[std::size_t(y)];
                kernels::resizeRow(src + std::size_t(ty.lo) * s.w * s.c,
                                   src + std::size_t(ty.hi) * s.w * s.c, ty.t, xs->data(), d.w, d.c,
                                   dst + std::size_t(y) * d.w * d.c);
            }
        });
    }

    // Joins channels pixel by pixel in input order: parts of 16 and 8 channels fill o[0..15] and
    // then o[16..23].
    void concat(const Graph::Op& op, int outV) {
        struct Part {
            const float* data = nullptr;  // null: zeros
            int c = 0;
        };
        std::vector<Part> parts;
        // A zeros input has null data and is written as zeros.
        for (int v : op.inputs) parts.push_back({data(v), g_.shape(v).c});
        const Shape s = g_.shape(outV);
        float* po = output(outV);
        step(s.h, (long long)s.w * s.c, [=](int y0, int y1) {
            for (long long p = (long long)y0 * s.w; p < (long long)y1 * s.w; ++p) {
                float* o = po + p * s.c;
                for (const Part& part : parts) {
                    if (part.data) {
                        std::copy(part.data + p * part.c, part.data + (p + 1) * part.c, o);
                    } else {
                        std::fill(o, o + part.c, 0.0f);
                    }
                    o += part.c;
                }
            }
        });
    }
};

}  // namespace

Network::Network(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Network::~Network() = default;

// Reports failure as null plus a message, into a local string when error is null. On failure the
// partly built Impl and its buffers are freed with impl.
std::unique_ptr<Network> Network::create(const Graph& graph, std::string* error,
                                         imaging::ThreadPool* pool) {
    std::string ignored;
    if (!error) error = &ignored;
    auto impl = std::make_unique<Impl>();
    try {
        Planner(graph, *impl, pool).plan();
    } catch (const GraphError& e) {
        *error = e.message;
        return nullptr;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the network";
        return nullptr;
    }
    return std::unique_ptr<Network>(new Network(std::move(impl)));
}

Shape Network::inputShape() const {
    return impl_->inputShape;
}
long long Network::multiplyAdds() const {
    return impl_->multiplyAdds;
}
float* Network::input() {
    return impl_->input;
}
// The caller writes the input through input() first; it stays untouched between runs. Runs must
// not overlap, since each run writes the same arena buffers. plan ensures there is at least one
// output, so front() is valid.
const float* Network::run() {
    for (auto& step : impl_->steps) step();
    return impl_->outputs.front().values;
}
const std::vector<Network::Output>& Network::outputs() const {
    return impl_->outputs;
}

}  // namespace network
