#pragma once

#include <QByteArray>
#include <QString>

// A program-information file: which program to run, the console window's title, and whether that
// window closes when the program ends.
struct ProgramInfo
{
    QString program; // as written; relative to the PIF's own directory unless absolute
    QString title; // default "PGP"
    bool closeOnExit = true;

    QString programPath(const QString& pifPath) const; // the absolute path of the program
    bool isBatch() const; // ends in ".bat" (any case): run by /bin/sh
};

// Reads a PIF; false with a reason when it is missing or names no program.
bool readProgramInfo(const QString& pifPath, ProgramInfo* info, QString* errorMessage);

// The same from the file's text; false when it names no program.
bool parseProgramInfo(const QByteArray& text, ProgramInfo* info);
