#pragma once

namespace lintra::test {

// The classes of grammars/four_color.xml (wall, window, door, sky) under rules of literal sizes
// only: applying them never takes the interpreter's lock, so learners run side by side. Floors from
// the bottom up, each a row of wall gaps and windows, up to the sky.
inline constexpr const char* kLiteralGrammar = R"(<?xml version="1.0" encoding="UTF-8"?>
<Grammar>
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Shape name="door"><Color>@128 128 0</Color></Shape>
  <Shape name="sky"><Color>@0 128 128</Color></Shape>
  <Shape name="row" subtask="1"/>
  <Rule name="facade"><Shape name="Axiom"/><Shape name="upper"/></Rule>
  <Rule name="floor 20"><Shape name="upper"/><Split><Shape name="row"/><Shape name="upper"/><Shape name="row"/><NumericalParameter>20a</NumericalParameter><Axis>y</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="floor 30"><Shape name="upper"/><Split><Shape name="row"/><Shape name="upper"/><Shape name="row"/><NumericalParameter>30a</NumericalParameter><Axis>y</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="floor 40"><Shape name="upper"/><Split><Shape name="row"/><Shape name="upper"/><Shape name="row"/><NumericalParameter>40a</NumericalParameter><Axis>y</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="sky"><Shape name="upper"/><Shape name="sky"/></Rule>
  <Rule name="gap 10"><Shape name="row"/><Split><Shape name="wall"/><Shape name="opening"/><Shape name="wall"/><NumericalParameter>10a</NumericalParameter><Axis>x</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="gap 20"><Shape name="row"/><Split><Shape name="wall"/><Shape name="opening"/><Shape name="wall"/><NumericalParameter>20a</NumericalParameter><Axis>x</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="row end"><Shape name="row"/><Shape name="wall"/></Rule>
  <Rule name="window 10"><Shape name="opening"/><Split><Shape name="window"/><Shape name="row"/><Shape name="window"/><NumericalParameter>10a</NumericalParameter><Axis>x</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="window 20"><Shape name="opening"/><Split><Shape name="window"/><Shape name="row"/><Shape name="window"/><NumericalParameter>20a</NumericalParameter><Axis>x</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="door 20"><Shape name="opening"/><Split><Shape name="door"/><Shape name="row"/><Shape name="door"/><NumericalParameter>20a</NumericalParameter><Axis>x</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="row end"><Shape name="opening"/><Shape name="wall"/></Rule>
</Grammar>
)";

}  // namespace lintra::test
