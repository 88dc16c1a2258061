#pragma once

// Every parameter of the rack, one row each, in id order: the one place a
// parameter is written down. The id enum, the symbol and variant-name lists,
// the defaults, the validation kinds and the product's flat host ids are all
// expanded from it.
//
//   ROW(name, symbol, default, kind, steps, host_id)
//     name     the id's enum variant; its spelling is the variant name
//     symbol   the text id ("post_eq_band_1_frequency")
//     default  the normalized default; a child copy repeats its generic's
//     kind     Toggle, Stepped or Continuous; a child copy has its generic's
//     steps    n for a Stepped id (values k / n), else 0
//     host_id  the product's flat host parameter id
//
// Ids 0..46 are the units' own and generic values, 47..57 the child enables,
// 58..128 the child copies of the three families (see ParameterFamily).

// clang-format off
#define QUORL_RACK_PARAMETERS(ROW) \
    ROW(PostEqEnabled, "post_eq_enabled", 0.0f, Toggle, 0, 18)                         \
    ROW(PostEqHighPass, "post_eq_high_pass", 0.21f, Continuous, 0, 19)                 \
    ROW(PostEqLowPass, "post_eq_low_pass", 0.8f, Continuous, 0, 20)                    \
    ROW(PostEqBand1Frequency, "post_eq_band_1_frequency", 0.42f, Continuous, 0, 21)    \
    ROW(PostEqBand1Gain, "post_eq_band_1_gain", 0.5f, Continuous, 0, 22)               \
    ROW(PostEqBand1Q, "post_eq_band_1_q", 0.3f, Continuous, 0, 23)                     \
    ROW(PostEqBand2Frequency, "post_eq_band_2_frequency", 0.48f, Continuous, 0, 24)    \
    ROW(PostEqBand2Gain, "post_eq_band_2_gain", 0.5f, Continuous, 0, 25)               \
    ROW(PostEqBand2Q, "post_eq_band_2_q", 0.3f, Continuous, 0, 26)                     \
    ROW(PostEqBand3Frequency, "post_eq_band_3_frequency", 0.46f, Continuous, 0, 27)    \
    ROW(PostEqBand3Gain, "post_eq_band_3_gain", 0.5f, Continuous, 0, 28)               \
    ROW(PostEqBand3Q, "post_eq_band_3_q", 0.3f, Continuous, 0, 29)                     \
    ROW(PostEqBand4Frequency, "post_eq_band_4_frequency", 0.45f, Continuous, 0, 30)    \
    ROW(PostEqBand4Gain, "post_eq_band_4_gain", 0.5f, Continuous, 0, 31)               \
    ROW(PostEqBand4Q, "post_eq_band_4_q", 0.3f, Continuous, 0, 32)                     \
    ROW(ModEnabled, "mod_enabled", 0.0f, Toggle, 0, 33)                                \
    ROW(ModMode, "mod_mode", 0.0f, Stepped, 3, 34)                                     \
    ROW(ModRate, "mod_rate", 0.32f, Continuous, 0, 35)                                 \
    ROW(ModDepth, "mod_depth", 0.45f, Continuous, 0, 36)                               \
    ROW(ModMix, "mod_mix", 0.3f, Continuous, 0, 37)                                    \
    ROW(ModFeedback, "mod_feedback", 0.35f, Continuous, 0, 38)                         \
    ROW(ModStereo, "mod_stereo", 0.72f, Continuous, 0, 39)                             \
    ROW(DoublerEnabled, "doubler_enabled", 0.0f, Toggle, 0, 40)                        \
    ROW(DoublerCharacter, "doubler_character", 0.0f, Toggle, 0, 41)                    \
    ROW(DoublerAmount, "doubler_amount", 0.35f, Continuous, 0, 42)                     \
    ROW(DoublerWidth, "doubler_width", 0.72f, Continuous, 0, 43)                       \
    ROW(DoublerTone, "doubler_tone", 0.62f, Continuous, 0, 44)                         \
    ROW(DelayEnabled, "delay_enabled", 0.0f, Toggle, 0, 45)                            \
    ROW(DelayMode, "delay_mode", 0.0f, Stepped, 2, 46)                                 \
    ROW(DelaySync, "delay_sync", 0.0f, Toggle, 0, 47)                                  \
    ROW(DelayTime, "delay_time", 0.45f, Continuous, 0, 48)                             \
    ROW(DelayDivision, "delay_division", 4.0f / 9.0f, Stepped, 9, 49)                  \
    ROW(DelayFeedback, "delay_feedback", 0.3f, Continuous, 0, 50)                      \
    ROW(DelayMix, "delay_mix", 0.25f, Continuous, 0, 51)                               \
    ROW(DelayTone, "delay_tone", 0.58f, Continuous, 0, 52)                             \
    ROW(DelayModulation, "delay_modulation", 0.15f, Continuous, 0, 53)                 \
    ROW(DelayDuck, "delay_duck", 0.25f, Continuous, 0, 54)                             \
    ROW(DelayPingPong, "delay_ping_pong", 0.0f, Toggle, 0, 55)                         \
    ROW(ReverbEnabled, "reverb_enabled", 0.0f, Toggle, 0, 56)                          \
    ROW(ReverbMode, "reverb_mode", 0.0f, Stepped, 3, 57)                               \
    ROW(ReverbPreDelay, "reverb_pre_delay", 0.12f, Continuous, 0, 58)                  \
    ROW(ReverbDecay, "reverb_decay", 0.35f, Continuous, 0, 59)                         \
    ROW(ReverbSize, "reverb_size", 0.52f, Continuous, 0, 60)                           \
    ROW(ReverbTone, "reverb_tone", 0.55f, Continuous, 0, 61)                           \
    ROW(ReverbModulation, "reverb_modulation", 0.2f, Continuous, 0, 62)                \
    ROW(ReverbMix, "reverb_mix", 0.22f, Continuous, 0, 63)                             \
    ROW(Tempo, "tempo", 0.5f, Continuous, 0, 64)                                       \
    ROW(ModChildChorus, "mod_child_chorus", 0.0f, Continuous, 0, 92)                   \
    ROW(ModChildPhaser, "mod_child_phaser", 0.0f, Continuous, 0, 93)                   \
    ROW(ModChildFlanger, "mod_child_flanger", 0.0f, Continuous, 0, 94)                 \
    ROW(ModChildTremolo, "mod_child_tremolo", 0.0f, Continuous, 0, 95)                 \
    ROW(DelayChildAnalog, "delay_child_analog", 0.0f, Continuous, 0, 96)               \
    ROW(DelayChildDigital, "delay_child_digital", 0.0f, Continuous, 0, 97)             \
    ROW(DelayChildTape, "delay_child_tape", 0.0f, Continuous, 0, 98)                   \
    ROW(ReverbChildRoom, "reverb_child_room", 0.0f, Continuous, 0, 99)                 \
    ROW(ReverbChildPlate, "reverb_child_plate", 0.0f, Continuous, 0, 100)              \
    ROW(ReverbChildHall, "reverb_child_hall", 0.0f, Continuous, 0, 101)                \
    ROW(ReverbChildQuorl, "reverb_child_quorl", 0.0f, Continuous, 0, 102)              \
    ROW(ModChorusRate, "mod_chorus_rate", 0.32f, Continuous, 0, 104)                   \
    ROW(ModChorusDepth, "mod_chorus_depth", 0.45f, Continuous, 0, 105)                 \
    ROW(ModChorusMix, "mod_chorus_mix", 0.3f, Continuous, 0, 106)                      \
    ROW(ModChorusFeedback, "mod_chorus_feedback", 0.35f, Continuous, 0, 107)           \
    ROW(ModChorusStereo, "mod_chorus_stereo", 0.72f, Continuous, 0, 108)               \
    ROW(ModPhaserRate, "mod_phaser_rate", 0.32f, Continuous, 0, 109)                   \
    ROW(ModPhaserDepth, "mod_phaser_depth", 0.45f, Continuous, 0, 110)                 \
    ROW(ModPhaserMix, "mod_phaser_mix", 0.3f, Continuous, 0, 111)                      \
    ROW(ModPhaserFeedback, "mod_phaser_feedback", 0.35f, Continuous, 0, 112)           \
    ROW(ModPhaserStereo, "mod_phaser_stereo", 0.72f, Continuous, 0, 113)               \
    ROW(ModFlangerRate, "mod_flanger_rate", 0.32f, Continuous, 0, 114)                 \
    ROW(ModFlangerDepth, "mod_flanger_depth", 0.45f, Continuous, 0, 115)               \
    ROW(ModFlangerMix, "mod_flanger_mix", 0.3f, Continuous, 0, 116)                    \
    ROW(ModFlangerFeedback, "mod_flanger_feedback", 0.35f, Continuous, 0, 117)         \
    ROW(ModFlangerStereo, "mod_flanger_stereo", 0.72f, Continuous, 0, 118)             \
    ROW(ModTremoloRate, "mod_tremolo_rate", 0.32f, Continuous, 0, 119)                 \
    ROW(ModTremoloDepth, "mod_tremolo_depth", 0.45f, Continuous, 0, 120)               \
    ROW(ModTremoloMix, "mod_tremolo_mix", 0.3f, Continuous, 0, 121)                    \
    ROW(ModTremoloFeedback, "mod_tremolo_feedback", 0.35f, Continuous, 0, 122)         \
    ROW(ModTremoloStereo, "mod_tremolo_stereo", 0.72f, Continuous, 0, 123)             \
    ROW(DelayAnalogSync, "delay_analog_sync", 0.0f, Toggle, 0, 124)                    \
    ROW(DelayAnalogTime, "delay_analog_time", 0.45f, Continuous, 0, 125)               \
    ROW(DelayAnalogDivision, "delay_analog_division", 4.0f / 9.0f, Stepped, 9, 126)    \
    ROW(DelayAnalogFeedback, "delay_analog_feedback", 0.3f, Continuous, 0, 127)        \
    ROW(DelayAnalogMix, "delay_analog_mix", 0.25f, Continuous, 0, 128)                 \
    ROW(DelayAnalogTone, "delay_analog_tone", 0.58f, Continuous, 0, 129)               \
    ROW(DelayAnalogModulation, "delay_analog_modulation", 0.15f, Continuous, 0, 130)   \
    ROW(DelayAnalogDuck, "delay_analog_duck", 0.25f, Continuous, 0, 131)               \
    ROW(DelayAnalogPingPong, "delay_analog_ping_pong", 0.0f, Toggle, 0, 132)           \
    ROW(DelayDigitalSync, "delay_digital_sync", 0.0f, Toggle, 0, 133)                  \
    ROW(DelayDigitalTime, "delay_digital_time", 0.45f, Continuous, 0, 134)             \
    ROW(DelayDigitalDivision, "delay_digital_division", 4.0f / 9.0f, Stepped, 9, 135)  \
    ROW(DelayDigitalFeedback, "delay_digital_feedback", 0.3f, Continuous, 0, 136)      \
    ROW(DelayDigitalMix, "delay_digital_mix", 0.25f, Continuous, 0, 137)               \
    ROW(DelayDigitalTone, "delay_digital_tone", 0.58f, Continuous, 0, 138)             \
    ROW(DelayDigitalModulation, "delay_digital_modulation", 0.15f, Continuous, 0, 139) \
    ROW(DelayDigitalDuck, "delay_digital_duck", 0.25f, Continuous, 0, 140)             \
    ROW(DelayDigitalPingPong, "delay_digital_ping_pong", 0.0f, Toggle, 0, 141)         \
    ROW(DelayTapeSync, "delay_tape_sync", 0.0f, Toggle, 0, 142)                        \
    ROW(DelayTapeTime, "delay_tape_time", 0.45f, Continuous, 0, 143)                   \
    ROW(DelayTapeDivision, "delay_tape_division", 4.0f / 9.0f, Stepped, 9, 144)        \
    ROW(DelayTapeFeedback, "delay_tape_feedback", 0.3f, Continuous, 0, 145)            \
    ROW(DelayTapeMix, "delay_tape_mix", 0.25f, Continuous, 0, 146)                     \
    ROW(DelayTapeTone, "delay_tape_tone", 0.58f, Continuous, 0, 147)                   \
    ROW(DelayTapeModulation, "delay_tape_modulation", 0.15f, Continuous, 0, 148)       \
    ROW(DelayTapeDuck, "delay_tape_duck", 0.25f, Continuous, 0, 149)                   \
    ROW(DelayTapePingPong, "delay_tape_ping_pong", 0.0f, Toggle, 0, 150)               \
    ROW(ReverbRoomPreDelay, "reverb_room_pre_delay", 0.12f, Continuous, 0, 151)        \
    ROW(ReverbRoomDecay, "reverb_room_decay", 0.35f, Continuous, 0, 152)               \
    ROW(ReverbRoomSize, "reverb_room_size", 0.52f, Continuous, 0, 153)                 \
    ROW(ReverbRoomTone, "reverb_room_tone", 0.55f, Continuous, 0, 154)                 \
    ROW(ReverbRoomModulation, "reverb_room_modulation", 0.2f, Continuous, 0, 155)      \
    ROW(ReverbRoomMix, "reverb_room_mix", 0.22f, Continuous, 0, 156)                   \
    ROW(ReverbPlatePreDelay, "reverb_plate_pre_delay", 0.12f, Continuous, 0, 157)      \
    ROW(ReverbPlateDecay, "reverb_plate_decay", 0.35f, Continuous, 0, 158)             \
    ROW(ReverbPlateSize, "reverb_plate_size", 0.52f, Continuous, 0, 159)               \
    ROW(ReverbPlateTone, "reverb_plate_tone", 0.55f, Continuous, 0, 160)               \
    ROW(ReverbPlateModulation, "reverb_plate_modulation", 0.2f, Continuous, 0, 161)    \
    ROW(ReverbPlateMix, "reverb_plate_mix", 0.22f, Continuous, 0, 162)                 \
    ROW(ReverbHallPreDelay, "reverb_hall_pre_delay", 0.12f, Continuous, 0, 163)        \
    ROW(ReverbHallDecay, "reverb_hall_decay", 0.35f, Continuous, 0, 164)               \
    ROW(ReverbHallSize, "reverb_hall_size", 0.52f, Continuous, 0, 165)                 \
    ROW(ReverbHallTone, "reverb_hall_tone", 0.55f, Continuous, 0, 166)                 \
    ROW(ReverbHallModulation, "reverb_hall_modulation", 0.2f, Continuous, 0, 167)      \
    ROW(ReverbHallMix, "reverb_hall_mix", 0.22f, Continuous, 0, 168)                   \
    ROW(ReverbQuorlPreDelay, "reverb_quorl_pre_delay", 0.12f, Continuous, 0, 169)      \
    ROW(ReverbQuorlDecay, "reverb_quorl_decay", 0.35f, Continuous, 0, 170)             \
    ROW(ReverbQuorlSize, "reverb_quorl_size", 0.52f, Continuous, 0, 171)               \
    ROW(ReverbQuorlTone, "reverb_quorl_tone", 0.55f, Continuous, 0, 172)               \
    ROW(ReverbQuorlModulation, "reverb_quorl_modulation", 0.2f, Continuous, 0, 173)    \
    ROW(ReverbQuorlMix, "reverb_quorl_mix", 0.22f, Continuous, 0, 174)
// clang-format on
