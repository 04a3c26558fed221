#pragma once

#include "core/json.h"
#include "core/location.h"
#include "core/preferences.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace velmora {

// What an import gave: its locations, and the links it left out ("1 link skipped: …", or empty).
struct ImportReading {
    LocationList locations;
    QString skipped;
};

// The locations a connection can go through: the built-in list, the account's servers and
// the imported ones merged into `locations`, the picked location and the protocol chosen per
// location. Changes of any of these are announced by changed(); storing a choice is left to
// the settings file given at restore, storing an import to the owner (it holds the keyring).
class Catalogue : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed)
    // What the home screen shows of the selection.
    Q_PROPERTY(QString selectionLabel READ selectionLabelText NOTIFY changed)
    Q_PROPERTY(QString serverBadge READ serverBadgeText NOTIFY changed)
    Q_PROPERTY(QString serverCardSubLine READ serverCardSubLineText NOTIFY changed)
    // The home globe marks the selected location's country, Hong Kong for automatic choice.
    Q_PROPERTY(QString globeCountry READ globeCountry NOTIFY changed)

public:
    explicit Catalogue(QObject *parent = nullptr);

    // The steps of a restore, in their order. None notifies: restore ends with the owner's
    // one notification, before any screen reads these.
    // The picked location (not compared with the locations) and the protocol per location;
    // `preferences` keeps later choices.
    void restoreChoices(Preferences *preferences);
    // The built-in list, which is also the account's list until an account configuration applies.
    void setBuiltIn(LocationList builtIn);
    // The stored import; a text that no longer gives locations gives none.
    void restoreImported(const std::optional<QString> &text);
    // Sets the account's locations from an account configuration; throws Failure when its
    // `servers` are malformed, leaving them as they were. rebuild() shows them.
    void applyAccountServers(const Json &accountConfig);
    // Back to the built-in list as the account's (after a sign-out). rebuild() shows it.
    void forgetAccountServers() { m_accountLocations = m_builtInLocations; }
    // `locations` from the account and imported locations.
    void rebuild();

    // The locations of an import; throws NothingImported when the text gives none (saying
    // which links were left out and why), Failure when it is a malformed configuration.
    static ImportReading readImport(const QString &text);
    static LocationList parseImport(const QString &text) { return readImport(text).locations; }
    // Puts `imported` in place of the imported locations and notifies.
    void useImported(LocationList imported);

    // The picked location (none: automatic choice): notifies, then stores it.
    QCoro::Task<> select(std::optional<QString> id);
    // The protocol for one location: stores it, then notifies.
    QCoro::Task<> setProtocolChoice(QString locationId, QString key);
    // Latencies were written into the locations.
    void locationsMeasured() { Q_EMIT changed(); }

    const LocationList &locations() const { return m_locations; }
    bool isEmpty() const { return m_locations.isEmpty(); }
    const std::optional<QString> &selectedLocationId() const { return m_selectedLocationId; }
    const Location *selectedLocation() const;
    const Location *location(const QString &id) const;
    const QMap<QString, QString> &protocolChoice() const { return m_protocolChoice; }
    const LocationList &importedLocations() const { return m_importedLocations; }
    const LocationList &accountLocations() const { return m_accountLocations; }
    const LocationList &builtInLocations() const { return m_builtInLocations; }
    // The locations a connection draws its endpoints from.
    LocationList candidateLocations() const;
    // The endpoints of the candidates for the protocol choice.
    QList<Endpoint> endpointsForConnection() const;

Q_SIGNALS:
    void changed();

private:
    QString selectionLabelText() const;
    QString serverBadgeText() const;
    QString serverCardSubLineText() const;
    QString globeCountry() const;

    Preferences *m_preferences = nullptr;
    LocationList m_locations;
    std::optional<QString> m_selectedLocationId;
    QMap<QString, QString> m_protocolChoice;
    LocationList m_importedLocations;
    LocationList m_accountLocations;
    LocationList m_builtInLocations;
};

// The built-in server list in `file`; none when it is missing or malformed.
LocationList readBuiltInLocations(const QString &file);

} // namespace velmora
