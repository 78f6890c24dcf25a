#pragma once

#include <QWidget>

class CorvaneViewModel;

// The archived overview: per account and year, what is archived, what is
// still only in the mail client and whether a year is safe to clean up, with
// the guide that builds the smart mailbox for the clean-up.
class ArchivedOverviewView final : public QWidget {
    Q_OBJECT
public:
    explicit ArchivedOverviewView(CorvaneViewModel& model, QWidget* parent = nullptr);

private:
    CorvaneViewModel& m_model;
};
