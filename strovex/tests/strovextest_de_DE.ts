<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>StrovexInstanceTest</name>
    <message>
        <source>Good morning</source>
        <translation>Guten Morgen</translation>
    </message>
</context>
</TS>
