#include "core/server_records.h"

#include <array>

namespace kestrum {

using json::field;
using json::Presence;

namespace {

constexpr std::array<json::FieldSpec<ProjectTerms>, 5> kProjectTermsFields = {
    field<&ProjectTerms::id>("id", Presence::kRequired),
    field<&ProjectTerms::name>("name", Presence::kRequired),
    field<&ProjectTerms::personal>("personal", Presence::kRequired),
    field<&ProjectTerms::keywords>("keywords", Presence::kOptional),
    field<&ProjectTerms::title_terms>("titleTerms", Presence::kOptional),
};

constexpr std::array<json::FieldSpec<ProjectsResponse>, 1> kProjectsResponseFields = {
    field<&ProjectsResponse::projects>("projects", Presence::kRequired),
};

}  // namespace

const json::RecordSpec<ProjectTerms>& record_spec(std::type_identity<ProjectTerms>) {
  static const json::RecordSpec<ProjectTerms> spec{"ProjectTerms", kProjectTermsFields, 3};
  return spec;
}

const json::RecordSpec<ProjectsResponse>& record_spec(std::type_identity<ProjectsResponse>) {
  static const json::RecordSpec<ProjectsResponse> spec{"ProjectsResponse", kProjectsResponseFields, 1};
  return spec;
}

bool deserialize_project_terms(json::Reader& r, std::vector<ProjectTerms>& out) {
  return json::read_value(r, out);
}

}  // namespace kestrum
