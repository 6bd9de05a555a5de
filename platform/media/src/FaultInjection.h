// For tests only: makes one step of the media layer fail the way it fails when memory runs out,
// so that the handling of failures no real file can cause is shown to work.
#pragma once

namespace media::fault {

enum class Step {
    none,
    codecContext,      // allocating an encoder
    streamParameters,  // copying an encoder's parameters to its stream
    audioFifo,         // allocating the sound buffer
    audioFifoWrite,    // buffering converted sound
    frame,             // allocating a frame for the encoder
    resamplerFlush,    // draining the sound converter at the end
    encoderFlush,      // telling the video encoder that the frames are over
    videoSeek,         // seeking the frame reader
    audioSeek,         // seeking the player's sound
    audioSendPacket,   // handing a packet to the player's sound decoder
};

// Until cleared with Step::none, every pass through `step` fails.
void inject(Step step);
bool injected(Step step);

}  // namespace media::fault
